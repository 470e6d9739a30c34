// The capture bar's lists: contexts to switch to or capture into, ranked by how their titles
// match what is typed, the note rows from search, and the row that starts a new context.

import type { ContextSummary, SearchHit } from "../shared/types";
import { destinationOrder } from "../shared/helpers/open-contexts";

const WORD_CHAR = /[\p{L}\p{M}\p{N}]/u;

/**
 * How a title matches the trimmed, lower-cased query: 0 for no query or the same title, 1 when
 * the title starts with it, 2 when it starts a word inside the title, 3 when it is inside
 * elsewhere; null when the title does not hold it.
 */
export function titleRank(title: string, query: string): number | null {
  const t = title.toLowerCase();
  if (query === "" || t === query) return 0;
  if (t.startsWith(query)) return 1;
  let from = 0;
  let inside = false;
  for (;;) {
    const i = t.indexOf(query, from);
    if (i < 0) break;
    inside = true;
    // The character before the match, taken whole even when it is a surrogate pair.
    const before = Array.from(t.slice(0, i)).pop() ?? "";
    if (!WORD_CHAR.test(before)) return 2;
    from = i + 1;
  }
  return inside ? 3 : null;
}

export const normaliseQuery = (text: string) => text.trim().toLowerCase();

function ranked<T extends { title: string }>(items: readonly T[], query: string): T[] {
  return items
    .map((c, i) => ({ c, i, r: titleRank(c.title, query) }))
    .filter((x): x is { c: T; i: number; r: number } => x.r !== null)
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.c);
}

export type SwitchRow =
  | { kind: "context"; context: ContextSummary; current: boolean }
  | { kind: "note"; hit: SearchHit; contextId: string; contextTitle: string }
  | { kind: "new"; title: string };

export const SWITCH_CONTEXTS = 7;
export const SWITCH_NOTES = 3;
export const PICKER_ROWS = 8;

/** The switch list for what is typed and the note hits of the last search. */
export function switchRows(
  contexts: readonly ContextSummary[],
  activeId: string | null,
  text: string,
  noteHits: readonly SearchHit[],
): SwitchRow[] {
  const q = normaliseQuery(text);
  const ordered = [...contexts.filter((c) => !c.finished), ...contexts.filter((c) => c.finished)];
  const matches = ranked(ordered, q);
  const active = matches.filter((c) => c.id === activeId);
  const shown = [...matches.filter((c) => c.id !== activeId), ...active].slice(0, SWITCH_CONTEXTS);
  const rows: SwitchRow[] = shown.map((c) => ({ kind: "context", context: c, current: c.id === activeId }));
  const listed = new Set(shown.map((c) => c.id));
  let notes = 0;
  for (const hit of noteHits) {
    if (notes >= SWITCH_NOTES) break;
    const ctx = hit.context_id;
    if (!ctx || listed.has(ctx)) continue;
    listed.add(ctx);
    const title = hit.context_title ?? contexts.find((c) => c.id === ctx)?.title ?? "";
    rows.push({ kind: "note", hit, contextId: ctx, contextTitle: title });
    notes++;
  }
  const typed = text.trim();
  if (typed !== "" && !contexts.some((c) => c.title.toLowerCase() === typed.toLowerCase())) {
    rows.push({ kind: "new", title: typed });
  }
  return rows;
}

/** Whether the note search runs for this text (two characters or more). */
export const searchesNotes = (text: string) => Array.from(text.trim()).length >= 2;

export interface PickerRow {
  context: ContextSummary;
  tag: "working in" | "open" | null;
}

/** The destination picker: unfinished contexts, active first, then the open ones, ranked. */
export function pickerRows(
  contexts: readonly ContextSummary[],
  activeId: string | null,
  openIds: readonly string[],
  text: string,
): PickerRow[] {
  const ordered = destinationOrder(
    contexts.filter((c) => !c.finished),
    activeId,
    openIds,
  );
  return ranked(ordered, normaliseQuery(text))
    .slice(0, PICKER_ROWS)
    .map((c) => ({ context: c, tag: c.id === activeId ? "working in" : openIds.includes(c.id) ? "open" : null }));
}

export interface Titled {
  id: string;
  title: string;
}

/**
 * A chosen destination against a freshly arrived list: dropped when its context is gone,
 * renamed when its title changed; an empty list changes nothing.
 */
export function followList(chosen: Titled | null, contexts: readonly ContextSummary[]): Titled | null {
  if (!chosen || contexts.length === 0) return chosen;
  const c = contexts.find((x) => x.id === chosen.id);
  if (!c) return null;
  return c.title === chosen.title ? chosen : { id: c.id, title: c.title };
}

/** The first line of a capture, cut to 60 characters. */
export function snippetOf(text: string): string {
  const line = text.trim().split(/\r?\n/)[0] ?? "";
  const chars = Array.from(line);
  return chars.length > 60 ? chars.slice(0, 60).join("") + "…" : line;
}

/** m:ss of a recording's length. */
export function minutesSeconds(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
