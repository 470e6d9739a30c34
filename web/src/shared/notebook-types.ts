// The notebook replies: a notebook with its notes and linked thoughts, one note, where a note's
// text came from, and the contexts that feed a notebook.

import type { Id } from "./types";

export interface NoteSource {
  source_type: string;
  source_id: string;
  rev: number | null;
  current_rev: number | null;
  context_id: string | null;
  context_title: string | null;
  label: string;
  kind: string | null;
  available: boolean;
  notebook_id: string | null;
  archived: boolean;
}

export interface SourceContext {
  context_id: string;
  title: string;
  archived: boolean;
  deleted: boolean;
  changed_since: number | null;
}

export interface ServedNote {
  id: Id;
  parent_id: Id | null;
  position: number;
  title: string;
  body: string;
  rev: number;
}

export interface NotebookThought {
  id: Id;
  context_id: Id;
  context_title: string;
  context_archived: boolean;
  context_deleted: boolean;
  kind: string;
  body: string;
  deleted: boolean;
}

export interface ServedNotebook {
  id: Id;
  title: string;
  rev: number;
  deleted: boolean;
  thoughts: NotebookThought[];
  notes: ServedNote[];
}

export interface ListedNotebook {
  id: string;
  title: string;
  in_knowledge: boolean;
  notes: number;
  thoughts: number;
  updated_at: number;
  /** Whether the thought the list was asked for is linked to it. */
  linked: boolean;
}

/** A notebook that a context feeds. */
export interface ContextNotebook {
  id: Id;
  title: string;
  notes: number;
  updated_at: number;
  also_from: string[];
  in_knowledge: boolean;
}

/** Where a note's text came from: the sources of its latest generation. */
export interface NoteSources {
  note_id: Id;
  generation_id: Id | null;
  untouched: boolean;
  sources: NoteSource[];
}
