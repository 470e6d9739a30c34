// The Inbox as a task tree: built from the flat list the program answers, split into the open
// and the done section, walked into rows, with the selection, the key map and the rules that
// turn a keyboard move or a drop into one move request. Nothing here holds state except the
// collapsed set in local storage; the view passes everything else in.

import { readKey, writeKey } from "../../shared/storage";
import type { TaskCapture, TaskView, Place, MoveRequest } from "../../shared/capture-types";

export type Step = "not_started" | "in_progress" | "done";
export type Section = "tasks" | "done";

export type { TaskCapture, TaskView, Place, MoveRequest };

export interface TaskNode {
  view: TaskView;
  id: string;
  parent: TaskNode | null;
  children: TaskNode[];
}

export interface TaskTree {
  roots: TaskNode[];
  byId: Map<string, TaskNode>;
}

export interface Row {
  node: TaskNode;
  id: string;
  depth: number;
  section: Section;
}

export interface Selection {
  ids: string[];
  focus: string | null;
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: [], focus: null, anchor: null };
export const COLLAPSED_KEY = "qm.inbox.collapsed";
export const SECTIONS: readonly Section[] = ["tasks", "done"];

export function stepOf(c: Pick<TaskCapture, "done_at" | "in_progress">): Step {
  if (c.done_at !== null && c.done_at !== undefined) return "done";
  return c.in_progress ? "in_progress" : "not_started";
}

const NEXT: Record<Step, Step> = { not_started: "in_progress", in_progress: "done", done: "not_started" };
export const nextStep = (s: Step): Step => NEXT[s];

/** The first line of the text, cut to 100 characters, or "Voice note" for a recording without text. */
export function taskLabel(text: string): string {
  const first = (text.trim().split("\n")[0] ?? "").trim();
  if (first === "") return "Voice note";
  const chars = Array.from(first);
  return chars.length > 100 ? chars.slice(0, 100).join("") : first;
}

export function buildTree(views: readonly TaskView[]): TaskTree {
  const byId = new Map<string, TaskNode>();
  for (const view of views) byId.set(view.capture.id, { view, id: view.capture.id, parent: null, children: [] });
  const ordered = [...byId.values()].sort((a, b) => a.view.capture.position - b.view.capture.position);
  const roots: TaskNode[] = [];
  for (const node of ordered) {
    const pid = node.view.capture.parent_id;
    const parent = pid ? byId.get(pid) : undefined;
    if (parent && parent !== node && !isWithin(parent, node)) {
      node.parent = parent;
      parent.children.push(node);
    } else roots.push(node);
  }
  return { roots, byId };
}

// A parent chain that loops back (which the program never stores) must not hide its tasks.
function isWithin(node: TaskNode, ancestor: TaskNode): boolean {
  for (let n: TaskNode | null = node; n; n = n.parent) if (n === ancestor) return true;
  return false;
}

function anyOpen(node: TaskNode): boolean {
  if (stepOf(node.view.capture) !== "done") return true;
  return node.children.some(anyOpen);
}

/** The section a task belongs to by its own subtree, as if it stood at the top level. */
export const sectionOf = (node: TaskNode): Section => (anyOpen(node) ? "tasks" : "done");

export const sectionRoots = (tree: TaskTree, section: Section): TaskNode[] => tree.roots.filter((r) => sectionOf(r) === section);

export function treeRows(tree: TaskTree, collapsed: ReadonlySet<string>): Row[] {
  const rows: Row[] = [];
  const walk = (node: TaskNode, depth: number, section: Section) => {
    rows.push({ node, id: node.id, depth, section });
    if (collapsed.has(node.id)) return;
    for (const child of node.children) walk(child, depth + 1, section);
  };
  for (const section of SECTIONS) for (const root of sectionRoots(tree, section)) walk(root, 0, section);
  return rows;
}

/** Every node, pre-order from the roots, collapsed or not. */
export function treeOrder(tree: TaskTree): TaskNode[] {
  const out: TaskNode[] = [];
  const walk = (n: TaskNode) => {
    out.push(n);
    n.children.forEach(walk);
  };
  tree.roots.forEach(walk);
  return out;
}

export function descendants(node: TaskNode): TaskNode[] {
  const out: TaskNode[] = [];
  const walk = (n: TaskNode) => n.children.forEach((c) => (out.push(c), walk(c)));
  walk(node);
  return out;
}

export interface Progress {
  done: number;
  total: number;
  inProgress: number;
}

export function subtaskProgress(node: TaskNode): Progress {
  const p: Progress = { done: 0, total: 0, inProgress: 0 };
  for (const d of descendants(node)) {
    const s = stepOf(d.view.capture);
    p.total++;
    if (s === "done") p.done++;
    else if (s === "in_progress") p.inProgress++;
  }
  return p;
}

export function inProgressStrip(tree: TaskTree): Array<{ node: TaskNode; parentLabel: string | null }> {
  return treeOrder(tree)
    .filter((n) => stepOf(n.view.capture) === "in_progress")
    .map((node) => ({ node, parentLabel: node.parent ? taskLabel(node.parent.view.capture.text) : null }));
}

function hasAncestorIn(node: TaskNode, ids: ReadonlySet<string>): boolean {
  for (let p = node.parent; p; p = p.parent) if (ids.has(p.id)) return true;
  return false;
}

/** The selected nodes, in tree order, that have no selected ancestor. */
export function topMost(tree: TaskTree, ids: readonly string[]): TaskNode[] {
  const set = new Set(ids);
  return treeOrder(tree).filter((n) => set.has(n.id) && !hasAncestorIn(n, set));
}

/** The ids an archive or delete of the selection acts on: the top-most selected with everything beneath. */
export function affectedIds(tree: TaskTree, ids: readonly string[]): Set<string> {
  const out = new Set<string>();
  for (const n of topMost(tree, ids)) {
    out.add(n.id);
    for (const d of descendants(n)) out.add(d.id);
  }
  return out;
}

// --- Selection ---

export const selectOne = (id: string): Selection => ({ ids: [id], focus: id, anchor: id });

export function toggle(sel: Selection, id: string): Selection {
  if (!sel.ids.includes(id)) return { ids: [...sel.ids, id], focus: id, anchor: id };
  if (sel.ids.length === 1) return sel;
  const ids = sel.ids.filter((x) => x !== id);
  if (sel.focus === id) {
    const last = ids[ids.length - 1]!;
    return { ids, focus: last, anchor: last };
  }
  return { ids, focus: sel.focus, anchor: sel.focus };
}

export function range(sel: Selection, rows: readonly Row[], target: string): Selection {
  const from = sel.anchor ?? sel.focus ?? target;
  const a = rows.findIndex((r) => r.id === from);
  const b = rows.findIndex((r) => r.id === target);
  if (a < 0 || b < 0) return selectOne(target);
  const [lo, hi] = a <= b ? [a, b] : [b, a];
  return { ids: rows.slice(lo, hi + 1).map((r) => r.id), focus: target, anchor: sel.anchor };
}

export function click(sel: Selection, rows: readonly Row[], id: string, mods: { shift?: boolean; ctrl?: boolean }): Selection {
  if (mods.shift) return range(sel, rows, id);
  if (mods.ctrl) return toggle(sel, id);
  return selectOne(id);
}

export function stepSelection(sel: Selection, rows: readonly Row[], n: number, extend: boolean): Selection {
  if (rows.length === 0) return EMPTY_SELECTION;
  const at = rows.findIndex((r) => r.id === sel.focus);
  const next = at < 0 ? rows[0]! : rows[Math.max(0, Math.min(rows.length - 1, at + n))]!;
  return extend ? range(sel, rows, next.id) : selectOne(next.id);
}

export function selectAll(sel: Selection, rows: readonly Row[]): Selection {
  if (rows.length === 0) return EMPTY_SELECTION;
  const focus = rows.some((r) => r.id === sel.focus) ? sel.focus : rows[0]!.id;
  return { ids: rows.map((r) => r.id), focus, anchor: rows[0]!.id };
}

/**
 * The selection after the list or the collapsed set changed. `before` is the tree the old
 * selection was made in, so that a focus that left the rows can fall back to an ancestor.
 */
export function reconcile(sel: Selection, rows: readonly Row[], tree: TaskTree, before?: TaskTree): Selection {
  const rowIds = new Set(rows.map((r) => r.id));
  const kept = sel.ids.filter((id) => rowIds.has(id));
  const focusIsRow = sel.focus !== null && rowIds.has(sel.focus);
  if (focusIsRow && kept.length === sel.ids.length) return sel;
  let focus: string | null = focusIsRow ? sel.focus : (kept[0] ?? null);
  if (focus === null && sel.focus !== null) {
    const old = tree.byId.get(sel.focus) ?? before?.byId.get(sel.focus);
    for (let p = old?.parent ?? null; p && focus === null; p = p.parent) {
      // The old tree's parent may itself be gone; look it up in the new one.
      if (rowIds.has(p.id)) focus = p.id;
    }
  }
  focus ??= rows[0]?.id ?? null;
  if (focus === null) return EMPTY_SELECTION;
  const ids = kept.length > 0 ? kept : [focus];
  const anchor = sel.anchor !== null && rowIds.has(sel.anchor) ? sel.anchor : focus;
  return { ids, focus, anchor };
}

/** The selection to keep when the affected tasks are about to be archived or deleted. */
export function beforeRemoval(sel: Selection, rows: readonly Row[], affected: ReadonlySet<string>): Selection {
  if (sel.focus === null || !affected.has(sel.focus)) {
    const ids = sel.ids.filter((id) => !affected.has(id));
    if (ids.length === 0) return sel.focus === null ? EMPTY_SELECTION : selectOne(sel.focus);
    const anchor = sel.anchor !== null && ids.includes(sel.anchor) ? sel.anchor : sel.focus;
    return { ids, focus: sel.focus, anchor };
  }
  const at = rows.findIndex((r) => r.id === sel.focus);
  for (let i = at + 1; i < rows.length; i++) if (!affected.has(rows[i]!.id)) return selectOne(rows[i]!.id);
  for (let i = at - 1; i >= 0; i--) if (!affected.has(rows[i]!.id)) return selectOne(rows[i]!.id);
  return EMPTY_SELECTION;
}

// --- Keys ---

export type KeyAction =
  | "next"
  | "previous"
  | "extend-next"
  | "extend-previous"
  | "select-all"
  | "move-up"
  | "move-down"
  | "move-in"
  | "move-out"
  | "expand"
  | "collapse"
  | "clear-selection"
  | "cycle"
  | "priority"
  | "file"
  | "new-context"
  | "archive"
  | "delete"
  | "edit"
  | "add-subtask";

export interface KeyPress {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  repeat?: boolean;
}

const WITH_COMMAND: Record<string, KeyAction> = { arrowup: "move-up", arrowdown: "move-down", "]": "move-in", "[": "move-out", a: "select-all" };
const WITH_SHIFT: Record<string, KeyAction> = { arrowdown: "extend-next", j: "extend-next", arrowup: "extend-previous", k: "extend-previous" };
const PLAIN: Record<string, KeyAction> = {
  arrowdown: "next",
  j: "next",
  arrowup: "previous",
  k: "previous",
  arrowright: "expand",
  arrowleft: "collapse",
  escape: "clear-selection",
  " ": "cycle",
  p: "priority",
  f: "file",
  enter: "file",
  n: "new-context",
  x: "archive",
  delete: "delete",
  backspace: "delete",
  e: "edit",
  a: "add-subtask",
};

/** What a key pressed in the task list does; `onControl` says a button or link of the list has the focus. */
export function keyAction(e: KeyPress, onControl = false): KeyAction | null {
  if (e.altKey) return null;
  const key = e.key.toLowerCase();
  if (e.ctrlKey || e.metaKey) return e.shiftKey ? null : (WITH_COMMAND[key] ?? null);
  if (e.shiftKey && WITH_SHIFT[key]) return WITH_SHIFT[key];
  if ((key === " " || key === "enter") && onControl) return null;
  if (key === " " && e.repeat) return null;
  return PLAIN[key] ?? null;
}

// --- Moves ---

export function keyboardMove(tree: TaskTree, sel: Selection, action: "move-up" | "move-down" | "move-in" | "move-out"): MoveRequest | null {
  const nodes = topMost(tree, sel.ids);
  if (nodes.length === 0) return null;
  const parent = nodes[0]!.parent;
  if (nodes.some((n) => n.parent !== parent)) return null;
  const ids = nodes.map((n) => n.id);
  if (action === "move-out") return parent ? { ids, place: "after", target_id: parent.id } : null;
  let siblings: TaskNode[];
  if (parent) siblings = parent.children;
  else {
    const section = sectionOf(nodes[0]!);
    if (nodes.some((n) => sectionOf(n) !== section)) return null;
    siblings = sectionRoots(tree, section);
  }
  const chosen = new Set(ids);
  const first = siblings.indexOf(nodes[0]!);
  const last = siblings.indexOf(nodes[nodes.length - 1]!);
  let before: TaskNode | null = null;
  for (let i = first - 1; i >= 0 && !before; i--) if (!chosen.has(siblings[i]!.id)) before = siblings[i]!;
  let after: TaskNode | null = null;
  for (let i = last + 1; i < siblings.length && !after; i++) if (!chosen.has(siblings[i]!.id)) after = siblings[i]!;
  if (action === "move-up") return before ? { ids, place: "before", target_id: before.id } : null;
  if (action === "move-down") return after ? { ids, place: "after", target_id: after.id } : null;
  return before ? { ids, place: "inside", target_id: before.id } : null;
}

/** Where in a row the pointer is: its top 30 % is before, its bottom 30 % after, the rest inside. */
export function placeAt(fraction: number): Place {
  if (fraction < 0.3) return "before";
  if (fraction > 0.7) return "after";
  return "inside";
}

export type DropTarget = { rowId: string; place: Place } | { end: Section };

export interface Drop {
  /** The row id, or "end:" and the section, that shows the mark. */
  mark: string;
  place: Place;
  move: MoveRequest;
}

export function dropFor(tree: TaskTree, collapsed: ReadonlySet<string>, draggedIds: readonly string[], target: DropTarget): Drop | null {
  const dragged = topMost(tree, draggedIds);
  if (dragged.length === 0) return null;
  const ids = dragged.map((n) => n.id);
  const draggedSet = new Set(ids);
  if ("end" in target) {
    const section = target.end;
    if (dragged.some((n) => sectionOf(n) !== section)) return null;
    const roots = sectionRoots(tree, section).filter((r) => !draggedSet.has(r.id));
    const last = roots[roots.length - 1];
    const move: MoveRequest = last ? { ids, place: "after", target_id: last.id } : { ids, place: "inside" };
    return { mark: `end:${section}`, place: "after", move };
  }
  const row = tree.byId.get(target.rowId);
  if (!row) return null;
  if (draggedSet.has(row.id) || hasAncestorIn(row, draggedSet)) return null;
  const mark = { mark: row.id, place: target.place };
  if (target.place === "inside") return { ...mark, move: { ids, place: "inside", target_id: row.id } };
  if (target.place === "after" && row.children.length > 0 && !collapsed.has(row.id)) {
    const first = row.children.find((c) => !draggedSet.has(c.id));
    return { ...mark, move: first ? { ids, place: "before", target_id: first.id } : { ids, place: "inside", target_id: row.id } };
  }
  if (!row.parent) {
    const section = sectionOf(row);
    if (dragged.some((n) => sectionOf(n) !== section)) return null;
  }
  return { ...mark, move: { ids, place: target.place, target_id: row.id } };
}

const sameMove = (a: MoveRequest, b: MoveRequest) => a.place === b.place && a.target_id === b.target_id && a.ids.join("\n") === b.ids.join("\n");

/** Whether a newly computed drop should replace the one shown. */
export function dropChanged(old: Drop | null, next: Drop | null): boolean {
  if (!old || !next) return old !== next;
  return old.mark !== next.mark || old.place !== next.place || !sameMove(old.move, next.move);
}

// --- The collapsed set ---

export function readCollapsed(): Set<string> {
  try {
    const v: unknown = JSON.parse(readKey(COLLAPSED_KEY) ?? "[]");
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  } catch {
    return new Set();
  }
}

export function writeCollapsed(set: ReadonlySet<string>): void {
  writeKey(COLLAPSED_KEY, JSON.stringify([...set]));
}
