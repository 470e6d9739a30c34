// The time line of a context panel: roots of the thread forest, attached files and checkpoints
// in one order, grouped by day and by pauses of 15 minutes.

import { compareEntries, cursorOf, isEmptyFilter, normaliseFilter } from "./forest";
import type { CheckpointSummary, Entry, Reference, StreamFilter } from "./types";

export const GROUP_GAP_MS = 900_000;

export type TimelineItem =
  | { type: "note"; key: string; at: number; id: string; cursor: string; entry: Entry }
  | { type: "file"; key: string; at: number; id: string; cursor: string; ref: Reference }
  | { type: "cp"; key: string; at: number; id: string; cursor: string; checkpoint: CheckpointSummary };

export interface PlacedItem {
  item: TimelineItem;
  newDay: boolean;
  groupStart: boolean;
  gapAbove: boolean;
  separator: boolean;
}

export interface TimelineInput {
  roots: readonly Entry[];
  files: readonly Reference[];
  checkpoints: readonly CheckpointSummary[];
  filter: StreamFilter | null;
  older: boolean;
  newer: boolean;
}

const sameDay = (a: number, b: number) => {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
};

export function buildTimeline(input: TimelineInput): TimelineItem[] {
  const f = normaliseFilter(input.filter);
  const filtered = !isEmptyFilter(f);
  const filesOnly = filtered && !!f.files && Object.keys(f).every((k) => k === "files");
  const items: TimelineItem[] = [];
  if (!filesOnly) {
    for (const e of input.roots) items.push({ type: "note", key: `note${e.id}`, at: e.created_at, id: e.id, cursor: cursorOf(e), entry: e });
  }
  const roots = input.roots;
  const from = input.older && roots.length ? roots[0]!.created_at : -Infinity;
  const to = input.newer && roots.length ? roots[roots.length - 1]!.created_at : Infinity;
  const inRange = (t: number) => t >= from && t <= to;
  for (const r of input.files) {
    if (f.files || (!filtered && inRange(r.created_at))) {
      items.push({ type: "file", key: `file${r.id}`, at: r.created_at, id: r.id, cursor: `${r.created_at}:${r.id}`, ref: r });
    }
  }
  if (!filtered) {
    for (const c of input.checkpoints) {
      if (c.kind !== "auto" && inRange(c.created_at)) {
        items.push({ type: "cp", key: `cp${c.id}`, at: c.created_at, id: c.id, cursor: `${c.created_at}:${c.id}`, checkpoint: c });
      }
    }
  }
  return items.sort((a, b) => compareEntries({ created_at: a.at, id: a.id }, { created_at: b.at, id: b.id }));
}

export function placeItems(items: readonly TimelineItem[]): PlacedItem[] {
  const out: PlacedItem[] = [];
  let prev: TimelineItem | null = null;
  for (const item of items) {
    const newDay = !prev || !sameDay(prev.at, item.at);
    const groupStart =
      item.type !== "cp" && (!prev || newDay || prev.type === "cp" || item.at - prev.at >= GROUP_GAP_MS);
    const gapAbove = groupStart && !newDay && prev !== null;
    out.push({ item, newDay, groupStart, gapAbove, separator: gapAbove && prev?.type !== "cp" });
    prev = item;
  }
  return out;
}

export function dayLabel(t: number, now: number = Date.now(), locale?: string): string {
  if (sameDay(t, now)) return "Today";
  if (sameDay(t, now - 86_400_000)) return "Yesterday";
  const d = new Date(t);
  const opts: Intl.DateTimeFormatOptions = { weekday: "long", day: "numeric", month: "long" };
  if (d.getFullYear() !== new Date(now).getFullYear()) opts.year = "numeric";
  return d.toLocaleDateString(locale, opts);
}

/** The rows Reader mode walks: each root, its answers, then its open children, depth first. */
export function readerRows(
  roots: readonly Entry[],
  answers: (id: string) => readonly Entry[],
  children: (id: string) => readonly Entry[],
  isOpen: (id: string) => boolean,
): Array<{ entry: Entry; depth: number }> {
  const rows: Array<{ entry: Entry; depth: number }> = [];
  const seen = new Set<string>();
  const walk = (e: Entry, depth: number) => {
    if (seen.has(e.id)) return;
    seen.add(e.id);
    rows.push({ entry: e, depth });
    for (const a of answers(e.id)) walk(a, depth + 1);
    if (isOpen(e.id)) for (const c of children(e.id)) walk(c, depth + 1);
  };
  for (const r of roots) walk(r, 0);
  return rows;
}
