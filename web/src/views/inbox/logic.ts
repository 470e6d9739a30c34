// The Inbox view's rules that need no page: its texts, the indentation, which star a selection
// gets, the scroll steps of a drag near the list's edge and which row keeps its place on screen.

import { countNoun } from "../../shared/helpers/time";
import { showInAppShortcut } from "../../shared/helpers/platform";
import type { TaskNode } from "./tree";

export const INDENT_BASE = 4;
export const INDENT_STEP = 22;
export const MAX_LEVELS = 8;
export const indentOf = (depth: number) => INDENT_BASE + INDENT_STEP * Math.min(depth, MAX_LEVELS);

export const archivedText = (n: number) =>
  n === 1 ? "Archived. You’ll find it in Archive → Inbox tasks." : `Archived ${n} tasks. You’ll find them in Archive → Inbox tasks.`;
export const DELETED_ONE = "Deleted. You can restore it from Settings → Recently deleted.";
export const HAS_SUBTASKS = "This task has subtasks, so it can’t be filed. Move or archive them first.";
export const movingText = (n: number) => (n === 1 ? "Moving 1 task" : `Moving ${n} tasks`);
export const emptyHint = (mac: boolean) => `Capture with ${showInAppShortcut("Ctrl+Enter", mac)} in the capture bar to send something here instead of to your current context.`;
export const startedText = (title: string) => `Started “${title}”`;

/** Stars every selected task unless all of them are starred already. */
export const starFor = (nodes: readonly TaskNode[]) => !nodes.every((n) => n.view.capture.priority);

/** A recording's length as m:ss, seconds rounded. */
export function voiceLength(ms: number): string {
  const s = Math.round(Math.max(0, ms) / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The first line of a parent's text, cut to 60 characters. */
export function parentLine(text: string): string {
  const first = (text.trim().split("\n")[0] ?? "").trim();
  const chars = Array.from(first);
  return chars.length > 60 ? chars.slice(0, 60).join("") : first;
}

export const progressHint = (done: number, total: number) => `${done} of ${countNoun(total, "subtask")} done`;

/**
 * How far to scroll in one animation frame while dragging: within min(56 px, a third of the
 * list) of an edge, faster the nearer the pointer is to it. Negative scrolls up.
 */
export function autoscrollStep(pointerY: number, top: number, height: number): number {
  const band = Math.min(56, height / 3);
  if (band <= 0) return 0;
  const speed = (nearness: number) => Math.max(2, Math.round(16 * Math.min(1, nearness)));
  if (pointerY < top + band) return -speed((top + band - pointerY) / band);
  if (pointerY > top + height - band) return speed((pointerY - (top + height - band)) / band);
  return 0;
}

export interface SeenRow {
  id: string;
  /** The row's top, measured from the list's top as it shows on screen. */
  offset: number;
}

/**
 * How far to scroll so that the rows in view stay where they were. The anchor is the first row
 * seen before for which at least half of the other rows still there kept their order relative
 * to it (a row that moved past its neighbours is a poor anchor); 0 when nothing moved by more
 * than a pixel.
 */
export function anchorShift(before: readonly SeenRow[], now: ReadonlyMap<string, number>): number {
  const present = before.filter((r) => now.has(r.id));
  for (const a of present) {
    const others = present.filter((o) => o !== a);
    const na = now.get(a.id)!;
    const kept = others.filter((o) => Math.sign(o.offset - a.offset) === Math.sign(now.get(o.id)! - na)).length;
    if (kept * 2 < others.length) continue;
    const delta = na - a.offset;
    return Math.abs(delta) > 1 ? delta : 0;
  }
  return 0;
}

/** A "Move under…" destination: a task, or the top level (none). */
export interface Destination {
  node: TaskNode | null;
  level: number;
}

const MAX_MOVE_LEVELS = 6;

export function moveDestinations(nodes: readonly TaskNode[], excluded: ReadonlySet<string>, query: string): Destination[] {
  const q = query.trim().toLowerCase();
  const open = nodes.filter((n) => !excluded.has(n.id));
  if (q !== "") return open.filter((n) => n.view.capture.text.toLowerCase().includes(q)).map((node) => ({ node, level: 0 }));
  const depth = (n: TaskNode) => {
    let d = 0;
    for (let p = n.parent; p; p = p.parent) d++;
    return Math.min(d, MAX_MOVE_LEVELS);
  };
  return [{ node: null, level: 0 }, ...open.map((node) => ({ node, level: depth(node) }))];
}
