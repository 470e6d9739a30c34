// Shapes of the stream replies as the views read them.

import type { NotebookRef, Entry, LinkEnd, LinkView, StreamPage, ThreadsReply, CheckpointSummary, Reference, FilterCounts, ContextHead } from "../../shared/stream-types";
export type { NotebookRef, Entry, LinkEnd, LinkView, StreamPage, ThreadsReply, CheckpointSummary, Reference, FilterCounts, ContextHead };

/** A loaded part of a stream. */
export interface StreamWindow {
  entries: Entry[];
  links: LinkView[];
  older: boolean;
  newer: boolean;
  /** Filtered: threads are not nested. */
  flat: boolean;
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
