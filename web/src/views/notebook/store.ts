// The window's notebooks: loaded while a panel watches them, each note and each title saved
// 600 ms after typing stops (unsettled) and for good when the field is left (settled), edits
// made elsewhere never overwritten, and one flusher for everything still unsaved.

import { createStore } from "zustand/vanilla";
import { errorText } from "../../shared/command-error";
import type { ChangeEvent, Id } from "../../shared/types";
import type { ServedNote, NotebookThought, ServedNotebook } from "../../shared/notebook-types";

export const SAVE_DELAY_MS = 600;
export const RELOAD_GATHER_MS = 40;
export const CONFLICT_TEXT = "a note was changed elsewhere: choose which version to keep";
export const RENAMED_ELSEWHERE = "This notebook was renamed elsewhere. Its newer name is shown.";
/** How often a save refused only because the rev moved is tried again before it counts as a conflict. */
const REV_RETRIES = 3;

export type { ServedNote, NotebookThought, ServedNotebook };

export interface NoteEntry extends ServedNote {
  savedTitle: string;
  savedBody: string;
  saving: boolean;
  unsettled: boolean;
  conflict: boolean;
}

export interface NotebookEntry {
  status: "loading" | "ready" | "gone";
  deleted: boolean;
  title: string;
  rev: number;
  titleDraft: string | null;
  thoughts: NotebookThought[];
  notes: NoteEntry[];
}

export interface NotebookState {
  books: Record<Id, NotebookEntry>;
  /** Notebooks whose note editor takes focus when their panel opens. */
  focusEditor: Record<Id, true>;
  /** Notebooks whose title is focused and selected when their panel opens. */
  focusTitle: Record<Id, true>;
}

export interface NotebookApi {
  get(id: Id): Promise<ServedNotebook>;
  note(id: Id): Promise<ServedNote>;
  saveNote(id: Id, patch: Record<string, unknown>, settle: boolean): Promise<ServedNote>;
  rename(id: Id, title: string, expectedRev: number): Promise<{ title: string; rev: number }>;
  addNote(notebookId: Id, parentId: Id | null, title: string): Promise<ServedNote>;
  removeNote(id: Id): Promise<unknown>;
  moveNote(id: Id, parentId: Id | null, index: number): Promise<ServedNote[]>;
  link(id: Id, thoughtId: Id): Promise<unknown>;
  unlink(id: Id, thoughtId: Id): Promise<unknown>;
  create(thoughtId: Id | null): Promise<unknown>;
}

export interface NotebookDeps {
  api: NotebookApi;
  toastError(text: string): void;
  toastInfo(text: string): void;
  /** Shows the notebook in the Working view, at a note when one is named. */
  open(notebookId: Id, noteId?: Id): void;
  setTimer?: (f: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

export const isNoteDirty = (n: NoteEntry) => n.title !== n.savedTitle || n.body !== n.savedBody;
export const isTitleDirty = (b: NotebookEntry) => b.titleDraft !== null && b.titleDraft !== b.title;

const codeOf = (e: unknown) => (e as { code?: unknown } | null)?.code;

function cleanNote(n: ServedNote): NoteEntry {
  return {
    id: n.id,
    parent_id: n.parent_id ?? null,
    position: n.position,
    title: n.title,
    body: n.body,
    rev: n.rev,
    savedTitle: n.title,
    savedBody: n.body,
    saving: false,
    unsettled: false,
    conflict: false,
  };
}

/** The fetched order and places win; what the user typed and has not saved stays. */
export function mergeNotes(local: readonly NoteEntry[], fetched: readonly ServedNote[]): NoteEntry[] {
  const byId = new Map(local.map((n) => [n.id, n]));
  return fetched.map((f) => {
    const l = byId.get(f.id);
    if (!l) return cleanNote(f);
    const place = { parent_id: f.parent_id ?? null, position: f.position };
    if (l.saving) return { ...l, ...place };
    const untouchedElsewhere = f.title === l.savedTitle && f.body === l.savedBody;
    if (isNoteDirty(l)) return { ...l, ...place, rev: untouchedElsewhere ? f.rev : l.rev };
    if (f.rev === l.rev || untouchedElsewhere) return { ...l, ...place, rev: f.rev };
    return { ...cleanNote(f), unsettled: l.unsettled };
  });
}

/** Which loaded notebooks a batch of changes makes stale; null means every one. */
export function staleNotebooks(events: readonly ChangeEvent[], overflow: boolean, books: Record<Id, NotebookEntry>): Set<Id> | null {
  if (overflow) return null;
  const out = new Set<Id>();
  for (const e of events) {
    switch (e.entity) {
      case "exploration":
        if (!e.id) return null;
        out.add(e.id);
        break;
      case "exploration_note":
      case "exploration_link":
        if (!e.parent_id) return null;
        out.add(e.parent_id);
        break;
      case "entry":
      case "context": {
        const id = e.id;
        if (!id) return null;
        for (const [nb, b] of Object.entries(books)) {
          if (b.thoughts.some((t) => (e.entity === "entry" ? t.id === id : t.context_id === id))) out.add(nb);
        }
        break;
      }
      default:
        break;
    }
  }
  return out;
}

export function createNotebookStore(deps: NotebookDeps) {
  const store = createStore<NotebookState>(() => ({ books: {}, focusEditor: {}, focusTitle: {} }));
  const setTimer = deps.setTimer ?? ((f, ms) => setTimeout(f, ms));
  const clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const watchers = new Map<Id, number>();
  const loading = new Map<Id, Promise<void>>();
  const loadAgain = new Set<Id>();
  const timers = new Map<string, unknown>();
  const chains = new Map<string, Promise<unknown>>();
  const creating = new Map<string, Promise<Id | null>>();
  let reloadTimer: unknown = null;
  let reloadAll = false;
  const reloadIds = new Set<Id>();

  const book = (id: Id) => store.getState().books[id];
  const noteOf = (nb: Id, id: Id) => book(nb)?.notes.find((n) => n.id === id);

  function putBook(id: Id, patch: Partial<NotebookEntry>): void {
    const cur = book(id);
    if (!cur) return;
    store.setState((s) => ({ books: { ...s.books, [id]: { ...cur, ...patch } } }));
  }

  function putNote(nb: Id, id: Id, patch: Partial<NoteEntry>): void {
    const b = book(nb);
    if (!b || !b.notes.some((n) => n.id === id)) return;
    putBook(nb, { notes: b.notes.map((n) => (n.id === id ? { ...n, ...patch } : n)) });
  }

  /** Runs one save after the ones before it on the same key; a failure does not break the chain. */
  function enqueue<T>(key: string, run: () => Promise<T>): Promise<T> {
    const next = (chains.get(key) ?? Promise.resolve()).then(run);
    const tail = next.catch(() => undefined);
    chains.set(key, tail);
    void tail.then(() => {
      if (chains.get(key) === tail) chains.delete(key);
    });
    return next;
  }

  function arm(key: string, run: () => void): void {
    cancel(key);
    timers.set(
      key,
      setTimer(() => {
        timers.delete(key);
        run();
      }, SAVE_DELAY_MS),
    );
  }

  function cancel(key: string): void {
    const t = timers.get(key);
    if (t !== undefined) clearTimer(t);
    timers.delete(key);
  }

  // ---- loading ----

  async function loadOnce(id: Id): Promise<void> {
    let reply: ServedNotebook;
    try {
      reply = await deps.api.get(id);
    } catch (e) {
      if (codeOf(e) === "not_found") putBook(id, { status: "gone" });
      else deps.toastError(errorText(e));
      return;
    }
    const cur = book(id);
    if (!cur) return;
    putBook(id, {
      status: "ready",
      deleted: !!reply.deleted,
      title: reply.title,
      rev: reply.rev,
      thoughts: reply.thoughts ?? [],
      notes: mergeNotes(cur.notes, reply.notes ?? []),
    });
  }

  function load(id: Id): Promise<void> {
    const running = loading.get(id);
    if (running) {
      loadAgain.add(id);
      return running;
    }
    const p = (async () => {
      try {
        do {
          loadAgain.delete(id);
          await loadOnce(id);
        } while (loadAgain.has(id));
      } finally {
        loading.delete(id);
      }
    })();
    loading.set(id, p);
    return p;
  }

  function watch(id: Id): void {
    const n = (watchers.get(id) ?? 0) + 1;
    watchers.set(id, n);
    if (n > 1) return;
    if (!book(id)) {
      store.setState((s) => ({
        books: { ...s.books, [id]: { status: "loading", deleted: false, title: "", rev: 0, titleDraft: null, thoughts: [], notes: [] } },
      }));
    }
    void load(id);
  }

  async function unwatch(id: Id): Promise<void> {
    const n = (watchers.get(id) ?? 0) - 1;
    if (n > 0) {
      watchers.set(id, n);
      return;
    }
    watchers.delete(id);
    await flush(id);
    const b = book(id);
    if (!b || watchers.has(id)) return;
    if (isTitleDirty(b) || b.notes.some((x) => x.saving || isNoteDirty(x))) return;
    store.setState((s) => {
      const { [id]: _gone, ...books } = s.books;
      return { books };
    });
  }

  // ---- notes ----

  function editNote(nb: Id, id: Id, fields: { title?: string; body?: string }): void {
    const patch: Partial<NoteEntry> = {};
    if (fields.title !== undefined) patch.title = fields.title;
    if (fields.body !== undefined) patch.body = fields.body;
    putNote(nb, id, patch);
    arm(id, () => void saveNote(nb, id, false));
  }

  async function sendNote(nb: Id, id: Id, settle: boolean): Promise<string | null> {
    for (let retries = 0; ; retries++) {
      const n = noteOf(nb, id);
      if (!n) return null;
      if (n.conflict) return CONFLICT_TEXT;
      const titleDirty = n.title !== n.savedTitle;
      const bodyDirty = n.body !== n.savedBody;
      if (!titleDirty && !bodyDirty && !(settle && n.unsettled)) return null;
      const sentTitle = n.title;
      const sentBody = n.body;
      const patch: Record<string, unknown> = { expected_rev: n.rev };
      if (titleDirty) patch.title = sentTitle;
      if (bodyDirty) patch.body = sentBody;
      putNote(nb, id, { saving: true });
      try {
        const reply = await deps.api.saveNote(id, patch, settle);
        putNote(nb, id, { saving: false, rev: reply.rev, savedTitle: sentTitle, savedBody: sentBody, unsettled: !settle });
        const after = noteOf(nb, id);
        if (settle && after && isNoteDirty(after)) continue;
        return null;
      } catch (e) {
        if (codeOf(e) !== "conflict") {
          putNote(nb, id, { saving: false });
          const text = errorText(e);
          deps.toastError(text);
          return text;
        }
        let cur: ServedNote | null = null;
        try {
          cur = await deps.api.note(id);
        } catch {
          cur = null;
        }
        const local = noteOf(nb, id);
        if (cur && local && retries < REV_RETRIES && cur.rev !== local.rev && cur.title === local.savedTitle && cur.body === local.savedBody) {
          // Only the rev moved (a renumbering, say): nothing the user would lose, so try again.
          putNote(nb, id, { saving: false, rev: cur.rev });
          continue;
        }
        putNote(nb, id, { saving: false, conflict: true });
        return CONFLICT_TEXT;
      }
    }
  }

  function saveNote(nb: Id, id: Id, settle: boolean): Promise<string | null> {
    if (settle) cancel(id);
    return enqueue(id, () => sendNote(nb, id, settle));
  }

  async function keepMine(nb: Id, id: Id): Promise<string | null> {
    cancel(id);
    try {
      const cur = await deps.api.note(id);
      // What the vault holds now is the base: everything shown that differs from it is sent.
      putNote(nb, id, { conflict: false, rev: cur.rev, savedTitle: cur.title, savedBody: cur.body });
    } catch (e) {
      const text = errorText(e);
      deps.toastError(text);
      return text;
    }
    return saveNote(nb, id, true);
  }

  async function useCurrent(nb: Id, id: Id): Promise<void> {
    cancel(id);
    try {
      const cur = await deps.api.note(id);
      const local = noteOf(nb, id);
      putNote(nb, id, { ...cleanNote({ ...cur, parent_id: cur.parent_id ?? local?.parent_id ?? null }) });
    } catch (e) {
      deps.toastError(errorText(e));
    }
  }

  async function addNote(nb: Id, parent: Id | null): Promise<Id | null> {
    try {
      const n = await deps.api.addNote(nb, parent, "");
      const b = book(nb);
      if (b && !b.notes.some((x) => x.id === n.id)) putBook(nb, { notes: [...b.notes, cleanNote(n)] });
      return n.id;
    } catch (e) {
      deps.toastError(errorText(e));
      return null;
    }
  }

  async function deleteNote(nb: Id, id: Id): Promise<boolean> {
    if ((await saveNote(nb, id, true)) !== null) return false;
    try {
      await deps.api.removeNote(id);
    } catch (e) {
      deps.toastError(errorText(e));
      return false;
    }
    const b = book(nb);
    if (b) putBook(nb, { notes: b.notes.filter((n) => n.id !== id) });
    void load(nb);
    return true;
  }

  async function moveNote(nb: Id, id: Id, to: { parent: Id | null; index: number }): Promise<boolean> {
    const b = book(nb);
    if (b) await Promise.all(b.notes.filter(isNoteDirty).map((n) => saveNote(nb, n.id, false)));
    try {
      const notes = await deps.api.moveNote(id, to.parent, to.index);
      const cur = book(nb);
      if (cur) putBook(nb, { notes: mergeNotes(cur.notes, notes) });
      return true;
    } catch (e) {
      deps.toastError(errorText(e));
      void load(nb);
      return false;
    }
  }

  // ---- the title ----

  function editTitle(nb: Id, text: string): void {
    const draft = text.replace(/\r?\n/g, " ");
    putBook(nb, { titleDraft: draft });
    if (draft.trim() !== "") arm(`title:${nb}`, () => void saveTitle(nb, false));
    else cancel(`title:${nb}`);
  }

  async function sendTitle(nb: Id, settle: boolean, retried: boolean): Promise<string | null> {
    const b = book(nb);
    if (!b || b.titleDraft === null) return null;
    const draft = b.titleDraft;
    if (draft === b.title) {
      if (settle) putBook(nb, { titleDraft: null });
      return null;
    }
    const base = b.title;
    try {
      const reply = await deps.api.rename(nb, draft, b.rev);
      putBook(nb, { title: reply.title, rev: reply.rev });
      if (settle && book(nb)?.titleDraft === draft) putBook(nb, { titleDraft: null });
      return null;
    } catch (e) {
      if (codeOf(e) !== "conflict") {
        const text = errorText(e);
        deps.toastError(text);
        return text;
      }
      await load(nb);
      if (!retried && book(nb)?.title === base) return sendTitle(nb, settle, true);
      putBook(nb, { titleDraft: null });
      deps.toastInfo(RENAMED_ELSEWHERE);
      return null;
    }
  }

  function saveTitle(nb: Id, settle: boolean): Promise<string | null> {
    if (settle) cancel(`title:${nb}`);
    return enqueue(`title:${nb}`, () => sendTitle(nb, settle, false));
  }

  // ---- the whole notebook ----

  async function flush(nb: Id): Promise<string | null> {
    const b = book(nb);
    if (!b) return null;
    const work = b.notes.filter((n) => isNoteDirty(n) || n.unsettled).map((n) => saveNote(nb, n.id, true));
    if (b.titleDraft !== null) work.push(saveTitle(nb, true));
    const results = await Promise.all(work);
    return results.find((r) => r !== null) ?? null;
  }

  async function flushAll(): Promise<string | null> {
    const results = await Promise.all(Object.keys(store.getState().books).map(flush));
    return results.find((r) => r !== null) ?? null;
  }

  async function link(nb: Id, thought: Id, unlink = false): Promise<boolean> {
    try {
      if (unlink) await deps.api.unlink(nb, thought);
      else await deps.api.link(nb, thought);
    } catch (e) {
      deps.toastError(errorText(e));
      return false;
    }
    if (book(nb)?.status === "ready") void load(nb);
    return true;
  }

  /** One creation at a time per thought (and one without a thought): a double click makes one. */
  function create(thought: Id | null): Promise<Id | null> {
    const key = thought ?? "";
    const running = creating.get(key);
    if (running) return running;
    const p = (async () => {
      try {
        const reply = await deps.api.create(thought);
        const id = typeof reply === "string" ? reply : ((reply as { id?: Id } | null)?.id ?? null);
        if (!id) return null;
        const focus = thought ? "focusEditor" : "focusTitle";
        store.setState((s) => ({ [focus]: { ...s[focus], [id]: true } }) as Partial<NotebookState>);
        deps.open(id);
        return id;
      } catch (e) {
        deps.toastError(errorText(e));
        return null;
      } finally {
        creating.delete(key);
      }
    })();
    creating.set(key, p);
    return p;
  }

  /** The panel takes a focus intent once. */
  function takeFocus(which: "focusEditor" | "focusTitle", nb: Id): boolean {
    if (!store.getState()[which][nb]) return false;
    store.setState((s) => {
      const { [nb]: _taken, ...rest } = s[which];
      return { [which]: rest } as Partial<NotebookState>;
    });
    return true;
  }

  function askFocus(which: "focusEditor" | "focusTitle", nb: Id): void {
    store.setState((s) => ({ [which]: { ...s[which], [nb]: true } }) as Partial<NotebookState>);
  }

  /** The change feed's listener: stale notebooks are gathered for a moment, then each loaded once. */
  function onChanges(events: readonly ChangeEvent[], overflow: boolean): void {
    const books = store.getState().books;
    const stale = staleNotebooks(events, overflow, books);
    if (stale === null) reloadAll = true;
    else for (const id of stale) if (books[id]) reloadIds.add(id);
    if (!reloadAll && reloadIds.size === 0) return;
    if (reloadTimer !== null) return;
    reloadTimer = setTimer(() => {
      reloadTimer = null;
      const ids = reloadAll ? Object.keys(store.getState().books) : [...reloadIds];
      reloadAll = false;
      reloadIds.clear();
      for (const id of ids) void load(id);
    }, RELOAD_GATHER_MS);
  }

  return {
    store,
    watch,
    unwatch,
    load,
    editNote,
    saveNote,
    keepMine,
    useCurrent,
    addNote,
    deleteNote,
    moveNote,
    editTitle,
    saveTitle,
    flush,
    flushAll,
    link: (nb: Id, thought: Id) => link(nb, thought),
    unlink: (nb: Id, thought: Id) => link(nb, thought, true),
    create,
    open: (nb: Id, note?: Id) => deps.open(nb, note),
    takeFocus,
    askFocus,
    onChanges,
  };
}

export type NotebookStore = ReturnType<typeof createNotebookStore>;
