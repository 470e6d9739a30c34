// The Knowledge view's state: the model's and the index's state, read again every 1.5 s while
// something is under way; the search, run 120 ms after typing stops and again whenever the
// index or the model moves on, so results improve while indexing proceeds; the notebook list.

import { createStore } from "zustand/vanilla";
import { errorText } from "../../shared/command-error";
import type { KnowledgeState, KnowledgeHit, SearchReply } from "../../shared/knowledge-types";
import type { ListedNotebook } from "../../shared/notebook-types";

export const POLL_MS = 1500;
/** How long after a finished download the state is still read while the model loads. */
export const LOAD_POLLS = 40;
export const SEARCH_DELAY_MS = 120;
export const SEARCH_LIMIT = 12;

export type { KnowledgeState, KnowledgeHit, SearchReply };

export type { ListedNotebook };

export interface ListedConversion {
  id: string;
  title: string;
  context_id: string;
  context_title: string;
  exploration_id: string | null;
  updates: boolean;
  proposed_by: string | null;
  status: string;
}

export interface KnowledgeApi {
  state(): Promise<KnowledgeState>;
  search(query: string, limit: number): Promise<SearchReply>;
  notebooks(): Promise<ListedNotebook[]>;
  /** The conversions and proposals that produce notebooks; left out, the list stays empty. */
  conversions?(): Promise<ListedConversion[]>;
  download(): Promise<unknown>;
  rebuild(): Promise<unknown>;
}

export interface KnowledgeDeps {
  api: KnowledgeApi;
  toastError(text: string): void;
  sendWindowEvent(name: string): void;
  setTimer?: (f: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

export interface KnowledgeViewState {
  query: string;
  /** The last reply for the current text; null while blank or before the first reply. */
  reply: SearchReply | null;
  state: KnowledgeState | null;
  notebooks: ListedNotebook[];
  conversions: ListedConversion[];
  /** The download has just ended and the model is being loaded: it is not missing. */
  loadingModel: boolean;
}

export const isBusy = (s: KnowledgeState) => s.model.state === "downloading" || (s.index.ready && s.index.pending > 0);

const megabytes = (bytes: number) => Math.round(bytes / 1_000_000);

export interface Notice {
  text: string;
  action?: "download" | "retry" | "rebuild";
  hint?: string;
}

export const NOT_INDEXED_HINT = "Notes with no title and no text are not indexed.";

/** The notice line under the search field. */
export function noticeFor(s: KnowledgeState, loadingModel = false): Notice {
  const { model, index } = s;
  // Between the download's end and the model's load the state reads missing for a moment;
  // offering the download again then would only be refused.
  if (loadingModel && model.state === "missing") return { text: `Adding the search model… 100% of ${megabytes(model.total)} MB` };
  if (model.state === "downloading") {
    const p = model.total > 0 ? Math.min(100, Math.floor((model.downloaded / model.total) * 100)) : 0;
    return { text: `Adding the search model… ${p}% of ${megabytes(model.total)} MB` };
  }
  if (model.state === "failed") return { text: model.error || "The search model could not be added.", action: "retry" };
  if (model.state === "missing" || !index.ready) {
    return {
      text: `Searching by words only. Add the search model (a one-time ${megabytes(model.total)} MB download) to find sections by meaning too.`,
      action: "download",
    };
  }
  if (index.pending > 0) return { text: `Indexing your notebooks for search by meaning: ${index.indexed} of ${index.sections} sections` };
  if (index.sections === 0) return { text: "No sections with text in Knowledge to search yet.", hint: NOT_INDEXED_HINT };
  return { text: `${index.sections} ${index.sections === 1 ? "section" : "sections"} with text indexed`, action: "rebuild", hint: NOT_INDEXED_HINT };
}

export function createKnowledge(deps: KnowledgeDeps) {
  const store = createStore<KnowledgeViewState>(() => ({ query: "", reply: null, state: null, notebooks: [], conversions: [], loadingModel: false }));
  const setTimer = deps.setTimer ?? ((f, ms) => setTimeout(f, ms));
  const clearTimer = deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  let shown = false;
  let poll: unknown = null;
  let pending: unknown = null;
  let searchSeq = 0;
  let stateSeq = 0;
  let loadPolls = 0;

  const get = () => store.getState();

  function stopPoll(): void {
    if (poll !== null) clearTimer(poll);
    poll = null;
  }

  async function readState(): Promise<void> {
    const n = ++stateSeq;
    let next: KnowledgeState;
    try {
      next = await deps.api.state();
    } catch {
      next = get().state as KnowledgeState;
    }
    if (n !== stateSeq) return;
    const before = get().state;
    if (next && next !== before) store.setState({ state: next });
    if (next && before?.model.state === "downloading" && next.model.state === "missing") loadPolls = LOAD_POLLS;
    else if (!next || next.model.state !== "missing") loadPolls = 0;
    else if (loadPolls > 0) loadPolls--;
    if (get().loadingModel !== loadPolls > 0) store.setState({ loadingModel: loadPolls > 0 });
    // Results get better as the index fills and once the model is there.
    if (next && before && (next.index.indexed !== before.index.indexed || next.model.state !== before.model.state)) searchSoon();
    stopPoll();
    if (shown && next && (isBusy(next) || loadPolls > 0)) poll = setTimer(() => ((poll = null), void readState()), POLL_MS);
  }

  async function readLists(): Promise<void> {
    try {
      const list = await deps.api.notebooks();
      store.setState({ notebooks: list ?? [] });
    } catch {
      // The last list stands.
    }
    if (!deps.api.conversions) return;
    try {
      const list = await deps.api.conversions();
      store.setState({ conversions: list ?? [] });
    } catch {
      // The last list stands.
    }
  }

  async function search(): Promise<void> {
    const q = get().query.trim();
    if (q === "") return;
    const n = ++searchSeq;
    let reply: SearchReply;
    try {
      reply = await deps.api.search(q, SEARCH_LIMIT);
    } catch {
      reply = { hits: [], semantic: false, pending: 0 };
    }
    if (n !== searchSeq || get().query.trim() !== q) return;
    store.setState({ reply });
    if (reply.hits.length > 0) deps.sendWindowEvent("qm:knowledge-searched");
  }

  function searchSoon(): void {
    if (pending !== null) clearTimer(pending);
    pending = null;
    if (get().query.trim() === "") return;
    pending = setTimer(() => ((pending = null), void search()), SEARCH_DELAY_MS);
  }

  function setQuery(query: string): void {
    const wasBlank = get().query.trim() === "";
    const blank = query.trim() === "";
    // Between two searches the last results stay until the new ones come.
    store.setState(blank || wasBlank ? { query, reply: null } : { query });
    if (blank) {
      searchSeq++;
      if (pending !== null) clearTimer(pending);
      pending = null;
      return;
    }
    searchSoon();
  }

  async function press(action: "download" | "rebuild"): Promise<void> {
    try {
      await (action === "download" ? deps.api.download() : deps.api.rebuild());
      // Files already in place end the download before the next read: the model loads then.
      if (action === "download") loadPolls = LOAD_POLLS + 1;
    } catch (e) {
      deps.toastError(errorText(e));
    }
    await readState();
  }

  return {
    store,
    show(): void {
      shown = true;
      void readState();
      void readLists();
      searchSoon();
    },
    hide(): void {
      shown = false;
      stopPoll();
    },
    /** Knowledge data changed (the change feed's stamp). */
    changed(): void {
      void readState();
      void readLists();
      searchSoon();
    },
    setQuery,
    download: () => press("download"),
    rebuild: () => press("rebuild"),
  };
}

export type Knowledge = ReturnType<typeof createKnowledge>;
