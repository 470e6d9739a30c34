// The capture bar's state and what its keys and buttons do. The page wires it to the real
// command table, storage and window; tests pass stand-ins.

import { createStore } from "zustand/vanilla";
import type { Api } from "../shared/api";
import { errorText } from "../shared/command-error";
import { CAPTURE_DRAFT_KEY, EMPTY_DRAFT, MARKS, applyKeystroke, backspaceAtStart, readDraft, writeDraft, type Draft } from "../shared/helpers/marks";
import { defaultDestination, readComposerContext, readOpenContexts } from "../shared/helpers/open-contexts";
import { attachPastedImages } from "../shared/helpers/screenshots";
import { readKey, removeKey, writeKey } from "../shared/storage";
import type { ContextSummary, SearchHit, SearchResults } from "../shared/types";
import { followList, pickerRows, searchesNotes, snippetOf, switchRows, type SwitchRow, type Titled } from "./lists";
import type { HeldRecording } from "./recorder";
import {
  TEXT,
  checkpointSaved,
  noActiveCheckpoint,
  savedTo,
  screenshotCount,
  screenshotsNeedContext,
  startedText,
  switchedTo,
  type BarMode,
} from "./texts";

export const DESTINATION_KEY = "qm.capture.destination";
export const NOTE_SEARCH_DELAY_MS = 120;
export const HIDE_DELAY_MS = 300;

export type BarStatus = { kind: "idle" } | { kind: "saving" } | { kind: "saved"; message: string } | { kind: "error"; message: string };

export interface BarState {
  mode: BarMode;
  draft: Draft;
  active: Titled | null;
  chosen: Titled | null;
  pickerOpen: boolean;
  pickerText: string;
  pickerRow: number;
  contexts: ContextSummary[];
  openIds: string[];
  composerId: string | null;
  noteHits: SearchHit[];
  row: number;
  status: BarStatus;
  notice: { where: string; snippet: string } | null;
}

export interface BarShown {
  mode?: unknown;
  active_context_id?: unknown;
  active_context_title?: unknown;
}

/** What the bar needs of the recorder: the controller sends and discards held recordings. */
export interface RecorderPort {
  readonly busy: boolean;
  readonly held: HeldRecording | null;
  start(): void;
  stop(): void;
  cancel(): void;
  take(): HeldRecording | null;
}

export interface BarDeps {
  api: Pick<Api, "context" | "entry" | "capture" | "checkpoint" | "search" | "blob" | "ref" | "ui">;
  recorder: RecorderPort;
  /** The in-app switch key as shown (Ctrl+K, ⌘K). */
  switchKey: string;
  setTimer?: (f: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
  focusField?: () => void;
  bytesOf?: (b: Blob) => Promise<Uint8Array>;
}

function readChosen(): Titled | null {
  const raw = readKey(DESTINATION_KEY);
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as { id?: unknown; title?: unknown };
    return typeof v.id === "string" && typeof v.title === "string" ? { id: v.id, title: v.title } : null;
  } catch {
    return null;
  }
}

const initial = (): BarState => ({
  mode: "capture",
  draft: { ...EMPTY_DRAFT },
  active: null,
  chosen: null,
  pickerOpen: false,
  pickerText: "",
  pickerRow: 0,
  contexts: [],
  openIds: [],
  composerId: null,
  noteHits: [],
  row: 0,
  status: { kind: "idle" },
  notice: null,
});

const hasDraft = (d: Draft) => d.text !== "" || d.mark !== null;

export function createCaptureBar(deps: BarDeps) {
  const store = createStore<BarState>(initial);
  const { api, recorder } = deps;
  const setTimer = deps.setTimer ?? ((f, ms) => setTimeout(f, ms));
  const clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  const focusField = deps.focusField ?? (() => undefined);
  const bytesOf = deps.bytesOf ?? (async (b: Blob) => new Uint8Array(await b.arrayBuffer()));
  const get = store.getState;
  const set = (p: Partial<BarState>) => store.setState(p);
  let searchTimer: unknown = null;
  let searchSeq = 0;
  let listSeq = 0;

  const fail = (e: unknown) => {
    const m = e === null || e === undefined ? "" : errorText(e);
    set({ status: { kind: "error", message: m || TEXT.somethingWrong } });
  };

  /** The stored destination is kept only while something waits to be sent. */
  function persistChosen(): void {
    const s = get();
    if (s.chosen && (hasDraft(s.draft) || recorder.held)) writeKey(DESTINATION_KEY, JSON.stringify({ id: s.chosen.id, title: s.chosen.title }));
    else removeKey(DESTINATION_KEY);
  }

  function defaultDest(): Titled | null {
    const s = get();
    return defaultDestination(s.contexts, s.composerId, s.active);
  }

  function destination(): Titled | null {
    return get().chosen ?? defaultDest();
  }

  async function loadLists(): Promise<ContextSummary[]> {
    const seq = ++listSeq;
    set({ openIds: readOpenContexts(), composerId: readComposerContext() });
    try {
      const contexts = await api.context.list();
      if (seq === listSeq) {
        set({ contexts, chosen: followList(get().chosen, contexts) });
        persistChosen();
      }
      return contexts;
    } catch (e) {
      if (seq === listSeq) fail(e);
      return get().contexts;
    }
  }

  function setDraft(d: Draft): void {
    set({ draft: d });
    if (get().mode === "capture") {
      writeDraft(CAPTURE_DRAFT_KEY, d);
      persistChosen();
    }
  }

  function resetList(): void {
    searchSeq++;
    if (searchTimer !== null) clearTimer(searchTimer);
    searchTimer = null;
    set({ noteHits: [], row: 0 });
  }

  function setMode(mode: BarMode): void {
    const draft = mode === "capture" ? readDraft(CAPTURE_DRAFT_KEY) : { ...EMPTY_DRAFT };
    set({ mode, draft, pickerOpen: false, status: { kind: "idle" } });
    resetList();
    if (mode === "switch") void loadLists();
    focusField();
  }

  function shown(payload: BarShown | null): void {
    const p = payload ?? {};
    const mode: BarMode = p.mode === "switch" || p.mode === "new" || p.mode === "checkpoint" ? p.mode : "capture";
    const id = typeof p.active_context_id === "string" && p.active_context_id !== "" ? p.active_context_id : null;
    const title = typeof p.active_context_title === "string" && p.active_context_title !== "" ? p.active_context_title : TEXT.thisContext;
    const draft = mode === "capture" ? readDraft(CAPTURE_DRAFT_KEY) : { ...EMPTY_DRAFT };
    const keep = hasDraft(readDraft(CAPTURE_DRAFT_KEY)) || recorder.held !== null;
    set({
      mode,
      draft,
      notice: null,
      active: id ? { id, title } : null,
      chosen: keep ? readChosen() : null,
      pickerOpen: false,
      pickerText: "",
      status: { kind: "idle" },
    });
    if (!keep) removeKey(DESTINATION_KEY);
    resetList();
    void loadLists();
  }

  function typed(text: string): void {
    const s = get();
    const next = s.mode === "capture" ? applyKeystroke(s.draft, text) : { text, mark: null };
    setDraft(next);
    if (s.status.kind === "error") set({ status: { kind: "idle" } });
    if (s.mode === "switch") {
      set({ row: 0 });
      scheduleSearch(text);
    }
  }

  function scheduleSearch(text: string): void {
    const seq = ++searchSeq;
    if (searchTimer !== null) clearTimer(searchTimer);
    searchTimer = null;
    if (!searchesNotes(text)) {
      set({ noteHits: [] });
      return;
    }
    searchTimer = setTimer(() => {
      searchTimer = null;
      api.search(text.trim(), 4).then(
        (r: SearchResults) => {
          if (seq === searchSeq) set({ noteHits: r.entries ?? [] });
        },
        () => undefined,
      );
    }, NOTE_SEARCH_DELAY_MS);
  }

  function rows(): SwitchRow[] {
    const s = get();
    return switchRows(s.contexts, s.active?.id ?? null, s.draft.text, s.noteHits);
  }

  function picker() {
    const s = get();
    return pickerRows(s.contexts, s.active?.id ?? null, s.openIds, s.pickerText);
  }

  function hideSoon(): void {
    setTimer(() => void api.ui.hideCapture().catch(() => undefined), HIDE_DELAY_MS);
  }

  async function run(action: () => Promise<string>): Promise<boolean> {
    if (get().status.kind === "saving") return false;
    set({ status: { kind: "saving" } });
    try {
      const message = await action();
      set({ status: { kind: "saved", message } });
      return true;
    } catch (e) {
      fail(e);
      return false;
    }
  }

  async function capture(toInbox: boolean): Promise<void> {
    const s = get();
    if (s.status.kind === "saving" || recorder.busy) return;
    const text = s.draft.text;
    const mark = s.draft.mark;
    if (text.trim() === "" && !recorder.held) return;
    setDraft({ ...EMPTY_DRAFT });
    set({ status: { kind: "saving" } });
    const held = recorder.held;
    let target: Titled | null = null;
    try {
      if (!toInbox) {
        await loadLists();
        target = destination();
      }
      const kind = mark ?? "thought";
      let where: string;
      if (held) {
        const stored = await api.blob.put(await bytesOf(held.data));
        const audio = { audio_sha256: stored.sha256, audio_mime: held.type, audio_ms: Math.round(held.ms) };
        if (target && text.trim() !== "") {
          const input: Record<string, unknown> = { text, source: "hotkey", ...audio, context_id: target.id, kind };
          if (s.active) input.during_context_id = s.active.id;
          await api.capture.create(input);
          where = target.title;
        } else {
          await api.capture.create({ text, source: "hotkey", ...audio });
          where = target ? TEXT.inboxToFile : TEXT.inbox;
        }
      } else if (target) {
        await api.entry.add({ context_id: target.id, kind, body: text });
        where = target.title;
      } else {
        await api.capture.create({ text: mark ? MARKS[mark].written + text : text, source: "hotkey" });
        where = TEXT.inbox;
      }
      if (held) recorder.take();
      set({ status: { kind: "idle" }, notice: { where: savedTo(where), snippet: text.trim() === "" ? TEXT.voiceNote : snippetOf(text) } });
      persistChosen();
    } catch (e) {
      const meanwhile = get().draft.text;
      setDraft({ text: meanwhile === "" ? text : `${text}\n${meanwhile}`, mark });
      fail(e);
    }
    focusField();
  }

  async function choose(row: SwitchRow | undefined): Promise<void> {
    if (!row) return;
    const ok = await run(async () => {
      const c =
        row.kind === "new"
          ? await api.context.createAndSwitch(row.title)
          : await api.context.switch(row.kind === "context" ? row.context.id : row.contextId);
      return switchedTo(c.title);
    });
    if (ok) hideSoon();
  }

  async function createNew(): Promise<void> {
    const text = get().draft.text.trim();
    if (text === "") return;
    const ok = await run(async () => startedText((await api.context.createAndSwitch(text)).title));
    if (ok) hideSoon();
  }

  async function checkpoint(): Promise<void> {
    const active = get().active;
    if (!active) {
      set({ status: { kind: "error", message: noActiveCheckpoint(deps.switchKey) } });
      return;
    }
    const note = get().draft.text.trim();
    const ok = await run(async () => {
      await api.checkpoint.create(active.id, "manual", note);
      return checkpointSaved(active.title);
    });
    if (ok) hideSoon();
  }

  /** Enter in the field (without Shift). */
  function enter(ctrl: boolean): void {
    const s = get();
    if (s.mode === "capture") {
      if (recorder.busy) recorder.stop();
      else void capture(ctrl);
    } else if (s.mode === "switch") {
      const r = rows();
      if (ctrl) {
        const fresh = r.find((x) => x.kind === "new");
        if (fresh) void choose(fresh);
      } else void choose(r[s.row]);
    } else if (s.mode === "new") void createNew();
    else void checkpoint();
  }

  function moveRow(delta: number): void {
    const n = rows().length;
    if (n === 0) return;
    set({ row: Math.max(0, Math.min(n - 1, get().row + delta)) });
  }

  function openPicker(): void {
    set({ pickerOpen: true, pickerText: "", pickerRow: pickerStart("") });
    void loadLists().then(() => get().pickerOpen && get().pickerText === "" && set({ pickerRow: pickerStart("") }));
  }

  function pickerStart(text: string): number {
    const shownRows = picker().map((r) => r.context.id);
    const chosen = get().chosen?.id ?? null;
    if (chosen !== null && shownRows.includes(chosen)) return shownRows.indexOf(chosen);
    if (text !== "") return 0;
    const d = defaultDest()?.id ?? null;
    return d !== null && shownRows.includes(d) ? shownRows.indexOf(d) : 0;
  }

  function closePicker(): void {
    set({ pickerOpen: false });
    focusField();
  }

  function pickerTyped(text: string): void {
    set({ pickerText: text });
    set({ pickerRow: pickerStart(text) });
  }

  function pickerMove(delta: number): void {
    const n = picker().length;
    if (n === 0) return;
    set({ pickerRow: Math.max(0, Math.min(n - 1, get().pickerRow + delta)) });
  }

  function pick(id: string | undefined): void {
    if (!id) return;
    const c = get().contexts.find((x) => x.id === id);
    if (!c) return;
    const d = defaultDest();
    set({ chosen: d && d.id === id ? null : { id: c.id, title: c.title }, pickerOpen: false });
    persistChosen();
    focusField();
  }

  function clearChosen(): void {
    set({ chosen: null });
    persistChosen();
    focusField();
  }

  /** Escape: the picker, then a recording, then the bar itself or back to capture. */
  function escape(): void {
    const s = get();
    if (s.pickerOpen) closePicker();
    else if (recorder.busy || recorder.held) {
      recorder.cancel();
      persistChosen();
    } else if (s.mode === "capture") void api.ui.hideCapture().catch(() => undefined);
    else setMode("capture");
  }

  /** Backspace at the start of a marked capture; true when it took the key. */
  function backspace(caret: number, selection: number): boolean {
    const s = get();
    if (s.mode !== "capture") return false;
    const next = backspaceAtStart(s.draft, caret, selection);
    if (!next) return false;
    setDraft(next);
    return true;
  }

  function removeMark(): void {
    setDraft({ ...get().draft, mark: null });
    focusField();
  }

  async function pasteImages(images: ReadonlyArray<{ name?: string; type: string; bytes(): Promise<Uint8Array> }>): Promise<void> {
    const dest = destination();
    if (!dest) {
      set({ status: { kind: "error", message: screenshotsNeedContext(deps.switchKey) } });
      return;
    }
    set({ status: { kind: "saving" } });
    try {
      await attachPastedImages(dest.id, images, { put: (b) => api.blob.put(b), attach: (c, sha, name) => api.ref.attachBlob(c, sha, name) });
      set({ status: { kind: "idle" }, notice: { where: savedTo(dest.title), snippet: screenshotCount(images.length) } });
    } catch (e) {
      fail(e);
    }
  }

  return {
    store,
    shown,
    typed,
    enter,
    escape,
    backspace,
    removeMark,
    setMode,
    moveRow,
    rows,
    picker,
    openPicker,
    closePicker,
    pickerTyped,
    pickerMove,
    pick,
    clearChosen,
    choose,
    destination,
    defaultDestination: defaultDest,
    pasteImages,
    recordingChanged: persistChosen,
    failWith: (message: string) => set({ status: { kind: "error", message } }),
    clearError: () => get().status.kind === "error" && set({ status: { kind: "idle" } }),
  };
}

export type CaptureBarController = ReturnType<typeof createCaptureBar>;
