// Notebook notes as a tree: titles, children, the flattened outline and the moves of a note.

export interface NoteLike {
  id: string;
  parent_id: string | null;
  title: string;
  body: string;
  position: number;
}

const ELLIPSIS = "…";

export function cut(text: string, max: number): string {
  const chars = [...text];
  return chars.length > max ? chars.slice(0, max).join("") + ELLIPSIS : text;
}

/** First non-empty trimmed line, cut to a length with "…". */
export function firstLineSummary(text: string, max = 80): string {
  const line = text.split(/\r?\n/).map((l) => l.trim()).find((l) => l !== "") ?? "";
  return cut(line, max);
}

export function noteTitle(note: { title: string; body: string }): string {
  if (note.title.trim() !== "") return note.title;
  for (const raw of note.body.split(/\r?\n/)) {
    const line = raw
      .trim()
      .replace(/^(#{1,6}\s+|>\s*|[-*+]\s+|\d+[.)]\s+)/, "")
      .replace(/^\[[ xX]?\]\s*/, "")
      .replace(/[*_`~]/g, "")
      .trim();
    if (line !== "") return cut(line, 48);
  }
  return "Untitled";
}

export const notebookTitle = (title: string) => (title.trim() === "" ? "Untitled notebook" : title);

export const noteCount = (n: number) => (n === 1 ? "1 note" : `${n} notes`);

export function notebooksCount(notebooks: ReadonlyArray<{ notes: number }>): string {
  return notebooks.length === 1 ? noteCount(notebooks[0]!.notes) : `${notebooks.length} notebooks`;
}

function parentOf(note: NoteLike, ids: Set<string>): string | null {
  return note.parent_id !== null && ids.has(note.parent_id) ? note.parent_id : null;
}

/** The notes under a parent (null: the top level; notes whose parent is missing count there). */
export function childrenOf<T extends NoteLike>(notes: readonly T[], parent: string | null): T[] {
  const ids = new Set(notes.map((n) => n.id));
  return notes.filter((n) => parentOf(n, ids) === parent).sort((a, b) => a.position - b.position);
}

export interface OutlineRow<T> {
  note: T;
  depth: number;
  children: number;
  open: boolean;
}

export function flattenTree<T extends NoteLike>(notes: readonly T[], closed: ReadonlySet<string>): OutlineRow<T>[] {
  const out: OutlineRow<T>[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    for (const note of childrenOf(notes, parent)) {
      if (seen.has(note.id)) continue;
      seen.add(note.id);
      const kids = childrenOf(notes, note.id).length;
      const open = kids > 0 && !closed.has(note.id);
      out.push({ note, depth, children: kids, open });
      if (open) walk(note.id, depth + 1);
    }
  };
  walk(null, 0);
  return out;
}

export type NoteMove = "up" | "down" | "indent" | "outdent";
export interface MoveTarget {
  parent: string | null;
  index: number;
}

export function moveNote(notes: readonly NoteLike[], id: string, move: NoteMove): MoveTarget | null {
  const ids = new Set(notes.map((n) => n.id));
  const note = notes.find((n) => n.id === id);
  if (!note) return null;
  const parent = parentOf(note, ids);
  const siblings = childrenOf(notes, parent);
  const i = siblings.findIndex((n) => n.id === id);
  switch (move) {
    case "up":
      return i > 0 ? { parent, index: i - 1 } : null;
    case "down":
      return i < siblings.length - 1 ? { parent, index: i + 1 } : null;
    case "indent": {
      if (i <= 0) return null;
      const prev = siblings[i - 1]!;
      return { parent: prev.id, index: childrenOf(notes, prev.id).length };
    }
    case "outdent": {
      if (parent === null) return null;
      const parentNote = notes.find((n) => n.id === parent)!;
      const grand = parentOf(parentNote, ids);
      const at = childrenOf(notes, grand).findIndex((n) => n.id === parent);
      return { parent: grand, index: at + 1 };
    }
  }
}

/** Where a note may be moved: every note but itself, its current parent and its descendants. */
export function moveTargets<T extends NoteLike>(notes: readonly T[], id: string): T[] {
  const ids = new Set(notes.map((n) => n.id));
  const note = notes.find((n) => n.id === id);
  const excluded = new Set<string>([id]);
  if (note) {
    const p = parentOf(note, ids);
    if (p) excluded.add(p);
  }
  const stack = [id];
  const visited = new Set<string>();
  while (stack.length) {
    const cur = stack.pop()!;
    if (visited.has(cur)) continue;
    visited.add(cur);
    for (const n of notes) {
      if (n.parent_id === cur && n.id !== id) {
        excluded.add(n.id);
        stack.push(n.id);
      }
    }
  }
  return notes.filter((n) => !excluded.has(n.id));
}
