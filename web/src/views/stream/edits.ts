// Inline edits of thoughts: one draft per thought for the whole window, saved against the
// revision the edit started from, so a change made elsewhere meanwhile is never overwritten
// unless the user says so.

import { createStore } from "zustand/vanilla";
import { errorText } from "../../shared/command-error";

export interface EditDraft {
  text: string;
  baseRev: number;
  conflict: boolean;
  /** Grows with each new edit, so a late reply does not drop a newer draft. */
  n: number;
}

export interface EditState {
  drafts: Record<string, EditDraft>;
  saving: Record<string, true>;
}

export interface EditDeps {
  update(id: string, patch: Record<string, unknown>): Promise<unknown>;
  toastError(text: string): void;
}

export const CONFLICT_TEXT = "This thought was changed elsewhere while you were editing it. Nothing was overwritten.";
export const UNSAVED_ESC_TEXT = "You have unsaved changes. Esc again gives them up · Enter saves them.";

export function createEdits(deps: EditDeps) {
  const store = createStore<EditState>(() => ({ drafts: {}, saving: {} }));
  let counter = 0;
  const get = () => store.getState();

  function put(id: string, d: EditDraft | null): void {
    const drafts = { ...get().drafts };
    if (d) drafts[id] = d;
    else delete drafts[id];
    store.setState({ drafts });
  }

  function setSaving(id: string, on: boolean): void {
    const saving = { ...get().saving };
    if (on) saving[id] = true;
    else delete saving[id];
    store.setState({ saving });
  }

  /** Starts editing from the thought as stored, unless a draft exists already. */
  function start(entry: { id: string; body: string; rev: number }): void {
    if (get().drafts[entry.id]) return;
    put(entry.id, { text: entry.body, baseRev: entry.rev, conflict: false, n: ++counter });
  }

  function type(id: string, text: string): void {
    const d = get().drafts[id];
    if (d) put(id, { ...d, text });
  }

  function drop(id: string): void {
    put(id, null);
  }

  /** Saves the draft; `force` saves over a change made elsewhere ("Keep mine"). */
  async function save(entry: { id: string; body: string }, force = false): Promise<void> {
    const d = get().drafts[entry.id];
    if (!d || get().saving[entry.id]) return;
    if (d.conflict && !force) return;
    const body = d.text.trim();
    if (body === "" || body === entry.body) {
      drop(entry.id);
      return;
    }
    setSaving(entry.id, true);
    try {
      await deps.update(entry.id, force ? { body } : { body, expected_rev: d.baseRev });
      if (get().drafts[entry.id]?.n === d.n) drop(entry.id);
    } catch (e) {
      const cur = get().drafts[entry.id];
      if ((e as { code?: string }).code === "conflict") {
        if (cur?.n === d.n) put(entry.id, { ...cur, conflict: true });
      } else deps.toastError(errorText(e));
    } finally {
      setSaving(entry.id, false);
    }
  }

  return { store, start, type, drop, save, keepMine: (entry: { id: string; body: string }) => save(entry, true), useCurrent: drop };
}

export type Edits = ReturnType<typeof createEdits>;
