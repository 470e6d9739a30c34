// The window's one notebook store, wired to the program, the dock, the change feed and the
// flusher registry.

import { useStore } from "zustand";
import { api } from "../../shared/api";
import { toast } from "../../shared/toasts";
import { changeClient, flushers, uiStore } from "../../main/hooks";
import { goTo, workspace } from "../working";
import { installNotebookPort } from "../workspace";
import { createNotebookStore, type NotebookState } from "./store";
import type { NoteSource } from "./texts";

/** Shows a notebook in the Working view, at a note when one is named. */
export function openNotebook(id: string, note?: string): void {
  uiStore.setState({ view: "working" });
  const panel = workspace.openPanel("exploration", { kind: "exploration", id });
  if (note) workspace.setPanelState(panel, { note, closed: [] });
}

/** Shows a context in the Working view: its panel is focused, or opened beside. */
export function openContext(id: string): void {
  uiStore.setState({ view: "working" });
  const ws = workspace.store.getState().ws;
  if (uiStore.getState().contextId === id && ws.roles.primary) {
    workspace.showPanel(ws.roles.primary);
    return;
  }
  workspace.openPanel("context", { kind: "context", id });
}

/** Following a cited source: the thought, its notebook at the note, or its context; a toast when it is not there to show. */
export function followSource(s: NoteSource): void {
  if (!s.available) return void toast.info("That is no longer there (deleted). Restore it from Recently deleted, in Settings, to see it.");
  if (s.archived) return void toast.info(`That is in “${s.context_title || "a context"}”, which is in the Archive. Restore the context to see it there.`);
  if (s.source_type === "exploration_note" && s.notebook_id) return openNotebook(s.notebook_id, s.source_id);
  if (s.source_type === "entry" && s.context_id) {
    const thought = { id: s.source_id, context_id: s.context_id, context_title: s.context_title, context_archived: false, context_deleted: false, deleted: false };
    return void goTo(thought);
  }
  const context = s.source_type === "context" ? s.source_id : s.context_id;
  if (context) openContext(context);
}

export const notebooks = createNotebookStore({
  api: {
    get: (id) => api.exploration.get(id),
    note: (id) => api.exploration.note(id),
    saveNote: (id, patch, settle) => api.exploration.saveNote(id, patch, settle),
    rename: (id, title, rev) => api.exploration.rename(id, title, rev),
    addNote: (nb, parent, title) => api.exploration.addNote(nb, parent, title),
    removeNote: (id) => api.exploration.removeNote(id),
    moveNote: (id, parent, index) => api.exploration.moveNote(id, parent, index),
    link: (id, t) => api.exploration.link(id, t),
    unlink: (id, t) => api.exploration.unlink(id, t),
    create: (t) => api.exploration.create(t),
  },
  toastError: (t) => toast.error(t),
  toastInfo: (t) => toast.info(t),
  open: openNotebook,
});

installNotebookPort(notebooks);
flushers.register(() => notebooks.flushAll());
changeClient.subscribe((events, overflow) => notebooks.onChanges(events, overflow));

export const useNotebooks = <T>(pick: (s: NotebookState) => T) => useStore(notebooks.store, pick);
