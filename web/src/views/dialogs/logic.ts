// The rules and texts of the main window's dialogs, apart from their drawing.

import { countNoun } from "../../shared/helpers/time";
import type { FolderLike } from "../../shared/helpers/folders";
import type { ContextSummary, Revision } from "../../shared/types";

// ---- edit history ----

export const FIELD_LABELS: Record<string, string> = {
  title: "Title",
  description: "Description",
  finished: "Finished",
  current_state: "State",
  next_action: "Next",
  scratchpad: "Scratchpad",
  outcome: "Outcome",
  parent_id: "Parent",
};

export const SHOWN_FIELDS = ["title", "next_action", "current_state", "scratchpad", "outcome", "description"] as const;

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/** The fields each revision changed against the next older one (newest first); the oldest was "created". */
export function changedFields(revisions: readonly Revision[]): Array<string[] | "created"> {
  return revisions.map((r, i) => {
    const older = revisions[i + 1];
    if (!older) return "created";
    return Object.keys(r.data).filter((k) => !same(r.data[k], older.data[k]));
  });
}

export function shownFields(r: Revision): Array<{ label: string; text: string }> {
  return SHOWN_FIELDS.flatMap((k) => {
    const v = r.data[k];
    return typeof v === "string" && v.trim() !== "" ? [{ label: FIELD_LABELS[k]!, text: v }] : [];
  });
}

// ---- the context picker ----

export interface PickerOptions {
  leaveOut?: string | null;
  hint?: string | null;
  allowNew: boolean;
}

export type PickerRow = { kind: "new"; title: string } | { kind: "context"; context: ContextSummary; hinted: boolean };

export function pickerRows(contexts: readonly ContextSummary[], query: string, o: PickerOptions): PickerRow[] {
  const q = query.trim().toLowerCase();
  const list = contexts
    .filter((c) => !c.finished && c.id !== o.leaveOut && c.title.toLowerCase().includes(q))
    .sort((a, b) => (a.id === o.hint ? -1 : b.id === o.hint ? 1 : b.last_active_at - a.last_active_at));
  const rows: PickerRow[] = list.map((c) => ({ kind: "context", context: c, hinted: c.id === o.hint }));
  if (o.allowNew) rows.unshift({ kind: "new", title: query.trim() });
  return rows;
}

/** Where the highlight starts: the first context when a hint or a query makes one likely, else the first row. */
export function pickerStart(rows: readonly PickerRow[], o: PickerOptions, query: string): number {
  const first = rows.findIndex((r) => r.kind === "context");
  if (first >= 0 && o.allowNew && (o.hint || query.trim() !== "")) return first;
  return 0;
}

// ---- folders ----

export function folderContents(folders: readonly FolderLike[], contexts: readonly { folder_id: string | null }[], id: string): { folders: number; contexts: number } {
  const below = new Set<string>();
  const stack = [id];
  while (stack.length) {
    const cur = stack.pop()!;
    for (const f of folders) if (f.parent_id === cur && !below.has(f.id) && f.id !== id) below.add(f.id), stack.push(f.id);
  }
  const inside = new Set([id, ...below]);
  return { folders: below.size, contexts: contexts.filter((c) => c.folder_id !== null && inside.has(c.folder_id)).length };
}

export function notEmptyText(n: { folders: number; contexts: number }): string {
  const parts: string[] = [];
  if (n.folders > 0) parts.push(countNoun(n.folders, "folder"));
  if (n.contexts > 0) parts.push(countNoun(n.contexts, "context"));
  return `It holds ${parts.join(" and ")}. Deleting a folder never deletes what is inside it. Move those out first, or archive the folder to put it away with everything in it.`;
}

export function archiveFolderText(n: { folders: number; contexts: number }): string {
  const inFolders = n.folders > 0 ? ` in ${countNoun(n.folders + 1, "folder")}` : "";
  return `${countNoun(n.contexts, "context")}${inFolders} will leave your Working list and move to the Archive, in the same folders. Nothing is deleted or changed: restore it from the Archive to bring it all back where it was.`;
}

export function archivedFolderToast(name: string, contexts: number): string {
  return `Archived “${name}”${contexts > 0 ? ` with ${countNoun(contexts, "context")}` : ""}. You can restore it from the Archive.`;
}

/**
 * Destinations of a move, depth first, with their indent level (the top level at 0). A query keeps
 * the folders whose name holds it, unindented, as the search of "Move under…" does.
 */
export function moveDestinations(folders: readonly FolderLike[], query = ""): Array<{ id: string | null; label: string; level: number }> {
  const q = query.trim().toLowerCase();
  if (q !== "") return moveDestinations(folders).filter((d) => d.id !== null && d.label.toLowerCase().includes(q)).map((d) => ({ ...d, level: 0 }));
  const out: Array<{ id: string | null; label: string; level: number }> = [{ id: null, label: "Top level", level: 0 }];
  const ids = new Set(folders.map((f) => f.id));
  const roots = folders.filter((f) => !f.parent_id || !ids.has(f.parent_id) || f.parent_id === f.id);
  const seen = new Set<string>();
  const walk = (f: FolderLike, depth: number) => {
    if (seen.has(f.id) || depth > 16) return;
    seen.add(f.id);
    out.push({ id: f.id, label: f.name, level: depth + 1 });
    for (const c of folders) if (c.parent_id === f.id && c.id !== f.id) walk(c, depth + 1);
  };
  for (const r of roots) walk(r, 0);
  return out;
}

// ---- finishing ----

export const FINISH = {
  completed: { button: "Complete", label: "What came of it? What did you learn?", done: "Marked completed. Checkpoint saved. It is in Knowledge." },
  abandoned: { button: "Abandon", label: "Why are you dropping it? Anything worth remembering?", done: "Marked abandoned. Checkpoint saved. It is in Knowledge." },
} as const;
