// Deleting a thought from Reader mode and bringing back the last deletion of a context.

import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { toast } from "../../shared/toasts";
import { branches, marks } from "./instances";
import { recordUndo, RESTORED_TEXT, undoable } from "./item-actions";
import type { Entry } from "./types";
import { cursorOf } from "./forest";

const deleting = new Set<string>();

/** Deletes at once, moving the reading mark on (and back when the deletion fails). */
export async function deleteAtOnce(panel: string, contextId: string, entryId: string, next: { id: string; cursor: string | null } | null): Promise<void> {
  if (deleting.has(entryId)) return;
  deleting.add(entryId);
  const before = marks.get(panel, contextId);
  marks.set(panel, contextId, next);
  try {
    await api.entry.remove(entryId);
  } catch (e) {
    marks.set(panel, contextId, before);
    toast.error(errorText(e));
  } finally {
    deleting.delete(entryId);
  }
}

const undoing = new Set<string>();

/** Brings back the newest deletion of a context, once; answers the restored thought's id. */
export async function undoLastDeletion(contextId: string, panel: string): Promise<string | null> {
  if (undoing.has(contextId)) return null;
  undoing.add(contextId);
  try {
    const last = await api.trash.latestInContext(contextId);
    if (!last || !undoable(contextId, last.deleted_at)) return null;
    await api.trash.restore("entry", last.id);
    recordUndo(contextId, last.deleted_at);
    const reply = await api.entry.threads([last.id]);
    const thread = reply.threads.find((t) => t.entries.some((e) => e.id === last.id));
    if (thread) {
      const byId = new Map<string, Entry>(thread.entries.map((e) => [e.id, e]));
      const up: string[] = [];
      for (let cur = byId.get(last.id)?.parent_id ?? null, i = 0; cur && i < 200; i++) {
        up.push(cur);
        cur = byId.get(cur)?.parent_id ?? null;
      }
      branches.open(up);
      const root = byId.get(thread.root_id);
      marks.set(panel, contextId, { id: last.id, cursor: root ? cursorOf(root) : null });
    }
    toast.info(RESTORED_TEXT);
    return last.id;
  } catch (e) {
    toast.error(errorText(e));
    return null;
  } finally {
    undoing.delete(contextId);
  }
}
