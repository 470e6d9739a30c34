// What the notebook panel and its dialogs do to a panel's state and to the notebook together:
// opening the way to a note, adding and moving notes, deleting a notebook.

import { childrenOf, type NoteLike } from "../../shared/helpers/notebook";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { toast } from "../../shared/toasts";
import { workspace } from "../working";
import { notebooks } from "./notebooks";

const closedOf = (panelId: string): string[] => {
  const c = workspace.store.getState().ws.instances[panelId]?.state.closed;
  return Array.isArray(c) ? c.filter((x): x is string => typeof x === "string") : [];
};

/** A note and every note above it. */
export function ancestors(notes: readonly NoteLike[], id: string | null): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  let cur = id;
  while (cur && !seen.has(cur)) {
    seen.add(cur);
    out.push(cur);
    cur = notes.find((n) => n.id === cur)?.parent_id ?? null;
  }
  return out;
}

/** Opens the given notes (and what is above them) in the panel's tree. */
export function openThrough(panelId: string, notes: readonly NoteLike[], id: string | null): string[] {
  const open = new Set(ancestors(notes, id));
  return closedOf(panelId).filter((c) => !open.has(c));
}

export async function moveInPanel(panelId: string, nb: string, note: string, to: { parent: string | null; index: number }): Promise<boolean> {
  const notes = notebooks.store.getState().books[nb]?.notes ?? [];
  workspace.setPanelState(panelId, { closed: openThrough(panelId, notes, to.parent) });
  return notebooks.moveNote(nb, note, to);
}

/** The end of a note's children (or of the top level). */
export function endOf(notes: readonly NoteLike[], parent: string | null): { parent: string | null; index: number } {
  return { parent, index: childrenOf(notes, parent).length };
}

export async function deleteNotebook(nb: string): Promise<boolean> {
  const failed = await notebooks.flush(nb);
  if (failed !== null) return false;
  try {
    await api.exploration.remove(nb);
  } catch (e) {
    toast.error(errorText(e));
    return false;
  }
  const showing = Object.values(workspace.store.getState().ws.instances).filter((p) => p.type === "exploration" && p.subject?.id === nb);
  for (const p of showing) {
    if (!workspace.closePanel(p.id)) {
      // The only panel: the context you work in takes its place first.
      workspace.placeActive();
      workspace.closePanel(p.id);
    }
  }
  toast.info("Notebook deleted. Linked thoughts are unchanged; restore it from Recently deleted.");
  return true;
}
