// Where a folder or a context may move, the same everywhere (dialogs, drag and drop, actions).

export interface FolderLike {
  id: string;
  parent_id: string | null;
  name: string;
}

export const MAX_FOLDER_DEPTH = 3;

/** Depth of a folder: 1 at the top level. Cycles are cut. */
export function folderDepth(folders: readonly FolderLike[], id: string): number {
  const byId = new Map(folders.map((f) => [f.id, f]));
  let depth = 0;
  const seen = new Set<string>();
  for (let cur = byId.get(id); cur && !seen.has(cur.id); cur = cur.parent_id ? byId.get(cur.parent_id) : undefined) {
    seen.add(cur.id);
    depth++;
  }
  return depth;
}

function descendants(folders: readonly FolderLike[], id: string): Set<string> {
  const out = new Set<string>();
  const stack = [id];
  while (stack.length) {
    const cur = stack.pop()!;
    for (const f of folders) if (f.parent_id === cur && !out.has(f.id)) out.add(f.id), stack.push(f.id);
  }
  return out;
}

/** Levels below a folder: 0 for a folder without subfolders. */
export function folderHeight(folders: readonly FolderLike[], id: string, seen = new Set<string>()): number {
  seen.add(id);
  let h = 0;
  for (const f of folders) if (f.parent_id === id && !seen.has(f.id)) h = Math.max(h, 1 + folderHeight(folders, f.id, seen));
  return h;
}

export const mayHaveSubfolder = (folders: readonly FolderLike[], id: string) => folderDepth(folders, id) <= 2;

export function folderPath(folders: readonly FolderLike[], id: string, maxLevels = 16): string {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const names: string[] = [];
  let cur = byId.get(id);
  while (cur && names.length < maxLevels) {
    names.unshift(cur.name);
    cur = cur.parent_id ? byId.get(cur.parent_id) : undefined;
  }
  return names.join(" / ");
}

export type MoveSubject = { kind: "folder"; id: string } | { kind: "context"; id: string; folderId: string | null };

/** Why a move is refused, or null when it may go ahead. */
export function moveRefusal(folders: readonly FolderLike[], subject: MoveSubject, target: string | null): string | null {
  if (target !== null && !folders.some((f) => f.id === target)) return "That folder is not available";
  if (subject.kind === "context") return subject.folderId === target ? "It is already here" : null;
  const folder = folders.find((f) => f.id === subject.id);
  if (!folder) return "That folder is no longer there";
  if (folder.parent_id === target) return "It is already here";
  if (target !== null && (target === folder.id || descendants(folders, folder.id).has(target))) {
    return "A folder cannot go inside itself or one of its own folders";
  }
  const targetDepth = target === null ? 0 : folderDepth(folders, target);
  if (targetDepth + 1 + folderHeight(folders, folder.id) > MAX_FOLDER_DEPTH) return "Folders can be nested 3 levels deep";
  const name = folder.name.trim().toLowerCase();
  if (folders.some((f) => f.id !== folder.id && f.parent_id === target && f.name.trim().toLowerCase() === name)) {
    return "A folder with this name is already there";
  }
  return null;
}
