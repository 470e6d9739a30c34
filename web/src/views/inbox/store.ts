// What the Inbox keeps between renders beside the list itself: the collapsed set (remembered in
// local storage), the half-typed subtasks, and the rewording drafts with their saves.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { CommandError } from "../../shared/command-error";
import { readCollapsed, writeCollapsed, type Step } from "./tree";

export interface InboxState {
  collapsed: ReadonlySet<string>;
  /** The task whose subtask field is open, and what was typed per parent task. */
  adding: string | null;
  subtaskText: Record<string, string>;
  setCollapsed(id: string, collapsed: boolean): void;
  expand(ids: readonly string[]): void;
  setAdding(id: string | null): void;
  setSubtaskText(id: string, text: string): void;
}

export function createInboxStore(initial: ReadonlySet<string> = readCollapsed()) {
  const store = createStore<InboxState>((set, get) => ({
    collapsed: initial,
    adding: null,
    subtaskText: {},
    setCollapsed: (id, collapsed) => {
      if (get().collapsed.has(id) === collapsed) return;
      const next = new Set(get().collapsed);
      if (collapsed) next.add(id);
      else next.delete(id);
      set({ collapsed: next });
    },
    expand: (ids) => {
      const cur = get().collapsed;
      if (!ids.some((id) => cur.has(id))) return;
      set({ collapsed: new Set([...cur].filter((id) => !ids.includes(id))) });
    },
    setAdding: (adding) => set({ adding }),
    setSubtaskText: (id, text) => set((s) => ({ subtaskText: { ...s.subtaskText, [id]: text } })),
  }));
  store.subscribe((s, prev) => {
    if (s.collapsed !== prev.collapsed) writeCollapsed(s.collapsed);
  });
  return store;
}

export const inboxStore = createInboxStore();
export const useInbox = <T>(pick: (s: InboxState) => T) => useStore(inboxStore, pick);

// --- Rewording ---

export interface EditDraft {
  text: string;
  /** The task's text when editing began: what the program must still hold for the save to apply. */
  base: string;
  conflict: boolean;
  n: number;
}

export interface EditPort {
  edit(id: string, text: string, expected: string | undefined): Promise<unknown>;
  error(text: string): void;
}

export interface EditsState {
  drafts: Record<string, EditDraft>;
  saving: Record<string, true>;
}

export function createEdits(port: EditPort) {
  const store = createStore<EditsState>(() => ({ drafts: {}, saving: {} }));
  let counter = 0;
  const patch = (id: string, d: EditDraft | null) =>
    store.setState((s) => {
      const drafts = { ...s.drafts };
      if (d) drafts[id] = d;
      else delete drafts[id];
      return { drafts };
    });
  const saving = (id: string, on: boolean) =>
    store.setState((s) => {
      const next = { ...s.saving };
      if (on) next[id] = true;
      else delete next[id];
      return { saving: next };
    });
  return {
    store,
    open(id: string, text: string): void {
      if (store.getState().drafts[id]) return;
      patch(id, { text: text.trim(), base: text, conflict: false, n: ++counter });
    },
    setText(id: string, text: string): void {
      const d = store.getState().drafts[id];
      if (d) patch(id, { ...d, text });
    },
    drop: (id: string) => patch(id, null),
    /** Saves the draft against the task's current text; `force` leaves the check out ("Keep mine"). */
    async save(id: string, current: string, force = false): Promise<void> {
      const { drafts, saving: busy } = store.getState();
      const d = drafts[id];
      if (!d || busy[id] || (d.conflict && !force)) return;
      const text = d.text.trim();
      if (text === "" || text === current.trim()) return patch(id, null);
      saving(id, true);
      const same = () => store.getState().drafts[id]?.n === d.n;
      try {
        await port.edit(id, text, force ? undefined : d.base);
        if (same()) patch(id, null);
      } catch (e) {
        if (e instanceof CommandError && e.code === "conflict") {
          const now = store.getState().drafts[id];
          if (now && same()) patch(id, { ...now, conflict: true });
        } else port.error(e instanceof Error ? e.message : String(e));
      } finally {
        saving(id, false);
      }
    },
  };
}

export type Edits = ReturnType<typeof createEdits>;

// --- Steps on their way ---

/**
 * The step sent for each task until the list shows it. The next step is worked out from the list
 * as last read, so a second Space (or click on the step box) before the list has caught up would
 * send the same step again; it is ignored instead.
 */
export function createStepGuard() {
  const sent = new Map<string, { step: Step; answered: boolean }>();
  return {
    /** False while any of the tasks waits for its step; otherwise takes them. */
    begin(ids: readonly string[], step: Step): boolean {
      if (ids.some((id) => sent.has(id))) return false;
      for (const id of ids) sent.set(id, { step, answered: false });
      return true;
    },
    /** The command's answer; a failure frees its tasks at once, a success once the list is read again. */
    answered(ids: readonly string[], ok: boolean, stepNow: (id: string) => Step | undefined): void {
      for (const id of ids) {
        const s = sent.get(id);
        if (!s) continue;
        if (!ok || stepNow(id) === s.step) sent.delete(id);
        else s.answered = true;
      }
    },
    /** The list as read now: a task that shows its step, is gone, or was read after the answer is free. */
    seen(stepNow: (id: string) => Step | undefined): void {
      for (const [id, s] of sent) {
        const now = stepNow(id);
        if (s.answered || now === undefined || now === s.step) sent.delete(id);
      }
    },
  };
}
