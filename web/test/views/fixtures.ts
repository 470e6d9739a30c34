// Small builders of stream replies for the view tests.
import type { Entry, LinkView, StreamPage } from "../../src/views/stream/types";

export function entry(id: string, at: number, more: Partial<Entry> = {}): Entry {
  return {
    id,
    context_id: "c1",
    kind: "thought",
    body: `body of ${id}`,
    rationale: "",
    state: "open",
    resolved_at: null,
    created_at: at,
    updated_at: at,
    rev: 1,
    parent_id: null,
    in_progress: false,
    considered: false,
    moved_to: null,
    moved_at: null,
    highlights: [],
    explorations: [],
    ...more,
  };
}

export function answers(from: string, to: string, note = ""): LinkView {
  return {
    link: { id: `l-${from}-${to}`, from_type: "entry", from_id: from, to_type: "entry", to_id: to, relation: "answers", note, created_at: 0 },
    from: { entity_type: "entry", id: from, label: from, context_id: "c1", kind: null },
    to: { entity_type: "entry", id: to, label: to, context_id: "c1", kind: null },
  };
}

/** Roots r{from}..r{to-1}, one per millisecond step of 10. */
export function roots(from: number, to: number): Entry[] {
  const out: Entry[] = [];
  for (let i = from; i < to; i++) out.push(entry(`r${String(i).padStart(4, "0")}`, 1000 + i * 10));
  return out;
}

export const page = (entries: Entry[], more: Partial<StreamPage> = {}): StreamPage => ({ entries, links: [], older: false, newer: false, ...more });
