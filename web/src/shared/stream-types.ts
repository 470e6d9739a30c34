// The stream replies: thoughts with their highlights and notebooks, the links among them, a page
// or the threads of a stream, and the head of a context.

import type { Highlight } from "./helpers/highlights";
import type { TaskCapture } from "./capture-types";
import type { Checkpoint, Context, ContextSummary, Id } from "./types";

export interface NotebookRef {
  id: Id;
  title: string;
  notes: number;
}

/** A highlight as a thought carries it, with the text it covered when it was made. */
export interface EntryHighlight extends Highlight {
  entry_id: Id;
  quoted_text: string;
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
  highlights: EntryHighlight[];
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

// A type, not an interface, so that the counts read as a record of numbers by name.
export type FilterCounts = {
  questions_open: number;
  questions_in_progress: number;
  questions_answered: number;
  actions_open: number;
  actions_completed: number;
  insights: number;
  facts: number;
  stray_open: number;
  stray_considered: number;
};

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

export type Link = LinkView["link"];

/** Where a context stood at its newest checkpoint and what happened to it since. */
export interface ResumeBrief {
  context: Context;
  parent: ContextSummary | null;
  children: ContextSummary[];
  last_checkpoint: Checkpoint | null;
  since: {
    changed_fields: string[];
    new_entries: Entry[];
    closed_entries: Entry[];
    scratchpad_chars_before: number;
    scratchpad_chars_now: number;
  } | null;
  open_questions: Entry[];
  active_decisions: Entry[];
  open_actions: Entry[];
  references: Reference[];
  captures_during: TaskCapture[];
}
