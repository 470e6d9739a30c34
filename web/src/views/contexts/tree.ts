// The folder tree of the context list, built from the list store.

import type { ContextSummary, Folder } from "../../shared/types";

export const MAX_LEVELS = 16;

export interface FolderNode {
  folder: Folder;
  depth: number;
  folders: FolderNode[];
  contexts: ContextSummary[];
  /** Unfinished contexts in the folder and all its subfolders. */
  count: number;
  finishedInside: number;
}

export interface ContextTree {
  roots: FolderNode[];
  top: ContextSummary[];
  finished: ContextSummary[];
  byFolder: Map<string, FolderNode>;
}

export function buildTree(folders: readonly Folder[], contexts: readonly ContextSummary[]): ContextTree {
  const known = new Map(folders.map((f) => [f.id, f]));
  const nodes = new Map<string, FolderNode>();
  for (const f of folders) nodes.set(f.id, { folder: f, depth: 1, folders: [], contexts: [], count: 0, finishedInside: 0 });
  const roots: FolderNode[] = [];
  for (const n of nodes.values()) {
    const p = n.folder.parent_id;
    if (!p || p === n.folder.id || !known.has(p)) roots.push(n);
    else nodes.get(p)!.folders.push(n);
  }
  const byName = (a: FolderNode, b: FolderNode) => a.folder.name.localeCompare(b.folder.name);
  const place = (list: FolderNode[], depth: number, seen: Set<string>) => {
    list.sort(byName);
    for (const n of list) {
      if (seen.has(n.folder.id)) continue;
      seen.add(n.folder.id);
      n.depth = Math.min(depth, MAX_LEVELS);
      if (depth < MAX_LEVELS) place(n.folders, depth + 1, seen);
      else n.folders = [];
    }
  };
  place(roots, 1, new Set());
  const top: ContextSummary[] = [];
  const finished: ContextSummary[] = [];
  for (const c of contexts) {
    if (c.finished) {
      finished.push(c);
      const n = c.folder_id ? nodes.get(c.folder_id) : undefined;
      if (n) n.finishedInside++;
      continue;
    }
    const n = c.folder_id ? nodes.get(c.folder_id) : undefined;
    if (n) n.contexts.push(c);
    else top.push(c);
  }
  const count = (n: FolderNode, seen = new Set<string>()): number => {
    if (seen.has(n.folder.id)) return 0;
    seen.add(n.folder.id);
    n.count = n.contexts.length + n.folders.reduce((s, x) => s + count(x, seen), 0);
    return n.count;
  };
  for (const r of roots) count(r);
  return { roots, top, finished, byFolder: nodes };
}

/** The folder and its ancestors, for expanding the way to the active context. */
export function folderChain(folders: readonly Folder[], id: string | null): string[] {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const out: string[] = [];
  for (let f = id ? byId.get(id) : undefined; f && !out.includes(f.id) && out.length < MAX_LEVELS; f = f.parent_id ? byId.get(f.parent_id) : undefined) {
    out.push(f.id);
  }
  return out;
}

/** The second line of a context row. */
export function contextLine(c: ContextSummary): string {
  const prefix = c.parent_title ? `${c.parent_title} › ` : "";
  const first = [c.next_action, c.current_state, c.last_checkpoint_note, c.last_note].find((x) => x && x.trim() !== "");
  return prefix + (first ? first.split("\n").find((l) => l.trim() !== "")!.trim() : "No notes yet");
}
