// Shapes of the stream replies as the views read them.

import type { Highlight } from "../../shared/helpers/highlights";
import type { Context, ContextSummary, Id } from "../../shared/types";

export interface NotebookRef {
  id: Id;
  title: string;
  notes: number;
}

export interface Entry {
  id: Id;
  context_id: Id;
  kind: string;
  body: string;
  rationale: string;
  state: string;
  resolved_at: number | null;
  created_at: number;
  updated_at: number;
  rev: number;
  parent_id: Id | null;
  in_progress: boolean;
  considered: boolean;
  moved_to: Id | null;
  moved_at: number | null;
  origin?: unknown;
  highlights: Highlight[];
  explorations: NotebookRef[];
}

export interface LinkEnd {
  entity_type: string;
  id: Id;
  label: string;
  context_id: Id | null;
  kind: string | null;
}

export interface LinkView {
  link: {
    id: Id;
    from_type: string;
    from_id: Id;
    to_type: string;
    to_id: Id;
    relation: string;
    note: string;
    created_at: number;
  };
  from: LinkEnd;
  to: LinkEnd;
}

export interface StreamPage {
  entries: Entry[];
  links: LinkView[];
  older: boolean;
  newer: boolean;
}

export interface ThreadsReply {
  threads: Array<{ root_id: Id; entries: Entry[] }>;
  links: LinkView[];
}

/** A loaded part of a stream. */
export interface StreamWindow {
  entries: Entry[];
  links: LinkView[];
  older: boolean;
  newer: boolean;
  /** Filtered: threads are not nested. */
  flat: boolean;
}

export interface CheckpointSummary {
  id: Id;
  context_id: Id;
  kind: string;
  note: string;
  created_at: number;
}

export interface Reference {
  id: Id;
  context_id: Id;
  kind: string;
  title: string;
  locator: string;
  note: string;
  mime: string | null;
  size: number | null;
  created_at: number;
  [more: string]: unknown;
}

export interface FilterCounts {
  questions_open: number;
  questions_in_progress: number;
  questions_answered: number;
  actions_open: number;
  actions_completed: number;
  insights: number;
  facts: number;
  stray_open: number;
  stray_considered: number;
}

export interface ContextHead {
  context: Context;
  parent: ContextSummary | null;
  children: ContextSummary[];
  resume: { checkpoint: CheckpointSummary; planned: string; new_notes: number } | null;
  references: Reference[];
  checkpoints: CheckpointSummary[];
  links: LinkView[];
  open_questions: number;
  open_actions: number;
  explorations: number;
  filter_counts: { all: FilterCounts; top: FilterCounts; notebooks: number };
}

export interface StreamFilter {
  questions?: "open" | "in_progress" | "answered";
  actions?: "open" | "completed";
  insights?: true;
  facts?: true;
  stray?: "open" | "considered";
  notebooks?: true;
  files?: true;
  levels?: "all" | "top";
}

/** Where a reader is in a stream. */
export interface Spot {
  key: string;
  cursor: string;
  offset: number;
  atEnd: boolean;
}
