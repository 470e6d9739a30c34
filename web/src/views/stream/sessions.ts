// The loading layer of the context panels' streams: the primary session (with a small cache of
// recently closed ones), the sessions of the other context panels, paging older and newer,
// filters, and refreshing only the threads and the head that a change made stale.

import { errorText } from "../../shared/command-error";
import type { ChangeBatch, ChangeEvent } from "../../shared/types";
import { invalidationSet, type ApplyContext, type StreamSessions } from "../../main/hooks";
import { cursorOf, filterCode, isEmptyFilter, programFilter, topLevel } from "./forest";
import type { SpotStore } from "./places";
import type { ContextHead, Spot, StreamFilter, StreamPage, StreamWindow, ThreadsReply } from "./types";
import {
  concernsStream,
  mergePage,
  MAX_ROOTS,
  PAGE_SIZE,
  replaceThreads,
  replaceWindow,
  spotInWindow,
  trimWindow,
  windowRoots,
} from "./window";

export const CACHE_SIZE = 6;
export const THREAD_BATCH = 500;
export const SECONDARY_DELAY_MS = 40;
const EXTRA_RELOADS = 3;

export interface SessionApi {
  page(query: Record<string, unknown>): Promise<StreamPage>;
  threads(ids: string[]): Promise<ThreadsReply>;
  head(id: string): Promise<ContextHead>;
  since(after: number): Promise<ChangeBatch>;
}

export type SessionStatus = "loading" | "ready" | "gone";

export interface SessionView {
  id: string;
  panel: string;
  gen: number;
  head: ContextHead | null;
  win: StreamWindow | null;
  filter: StreamFilter | null;
  status: SessionStatus;
  loadingOlder: boolean;
  loadingNewer: boolean;
}

export interface SessionHooks {
  api: SessionApi;
  spots: SpotStore;
  toastError(text: string): void;
  /** A load or head refresh answered not_found. */
  onGone(session: StreamSession): void;
  /** The user's filter of a stream changed (null when cleared). */
  filterChanged?(filter: StreamFilter | null): void;
}

const isNotFound = (e: unknown) => (e as { code?: string } | null)?.code === "not_found";

/** One context's stream as one panel shows it. */
export class StreamSession {
  view: SessionView;
  seq = 0;
  private listeners = new Set<() => void>();
  private pending = { head: false, window: false, ids: new Set<string>() };
  private headRequest = 0;
  private threadsRunning = false;

  constructor(
    id: string,
    panel: string,
    private hooks: SessionHooks,
  ) {
    this.view = { id, panel, gen: 0, head: null, win: null, filter: null, status: "loading", loadingOlder: false, loadingNewer: false };
  }

  get id(): string {
    return this.view.id;
  }
  get busy(): boolean {
    const v = this.view;
    return v.status !== "ready" || v.loadingOlder || v.loadingNewer;
  }

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  private set(patch: Partial<SessionView>): void {
    this.view = { ...this.view, ...patch };
    for (const l of [...this.listeners]) l();
  }
  setPanel(panel: string): void {
    if (panel !== this.view.panel) this.set({ panel });
  }
  private spot(): Spot | null {
    return this.hooks.spots.get(this.view.panel, this.view.id);
  }

  /** Loads a page at the spot with the filter; a reply for an older gen is dropped. */
  async load(spot: Spot | null, filter: StreamFilter | null, extra = 0): Promise<void> {
    const gen = this.view.gen + 1;
    this.pending.window = false;
    this.set({ gen, status: this.view.status === "gone" ? "gone" : "loading", filter, loadingOlder: false, loadingNewer: false });
    const pf = programFilter(filter);
    const query: Record<string, unknown> = { context_id: this.view.id, limit: PAGE_SIZE };
    if (pf) query.filter = pf;
    if (spot && !spot.atEnd && !pf && spot.cursor) query.around = spot.cursor;
    try {
      const [page, head] = await Promise.all([this.hooks.api.page(query), this.hooks.api.head(this.view.id)]);
      if (gen !== this.view.gen) return;
      this.set({ head, win: replaceWindow(this.view.win, page, !!pf), status: "ready" });
    } catch (e) {
      if (gen !== this.view.gen) return;
      if (isNotFound(e)) {
        this.set({ status: "gone" });
        this.hooks.onGone(this);
        return;
      }
      this.set({ status: this.view.win ? "ready" : "loading" });
      this.hooks.toastError(errorText(e));
      return;
    }
    if (this.pending.window && extra < EXTRA_RELOADS) return this.load(this.spot(), this.view.filter, extra + 1);
    this.pending.window = false;
    await this.runPending();
  }

  private async runPending(): Promise<void> {
    if (this.busy) return;
    const work: Promise<void>[] = [];
    if (this.pending.window) {
      this.pending.window = false;
      await this.load(this.spot(), this.view.filter);
      return;
    }
    if (this.pending.head) {
      this.pending.head = false;
      work.push(this.refreshHead());
    }
    if (this.pending.ids.size) {
      const ids = [...this.pending.ids];
      this.pending.ids.clear();
      work.push(this.refreshThreads(ids));
    }
    await Promise.all(work);
  }

  async older(): Promise<void> {
    const v = this.view;
    if (!v.win || !v.win.older || this.busy) return;
    const first = windowRoots(v.win).first;
    if (!first) return;
    await this.page("older", { before: first });
  }

  async newer(): Promise<void> {
    const v = this.view;
    if (!v.win || !v.win.newer || this.busy) return;
    const last = windowRoots(v.win).last;
    if (!last) return;
    await this.page("newer", { after: last });
  }

  private async page(side: "older" | "newer", anchor: Record<string, string>): Promise<void> {
    const gen = this.view.gen;
    const flag = side === "older" ? "loadingOlder" : "loadingNewer";
    this.set({ [flag]: true });
    const pf = programFilter(this.view.filter);
    try {
      const page = await this.hooks.api.page({ context_id: this.view.id, limit: PAGE_SIZE, ...anchor, ...(pf ? { filter: pf } : {}) });
      if (gen !== this.view.gen || !this.view.win) return;
      this.set({ win: mergePage(this.view.win, page, side), [flag]: false });
    } catch (e) {
      if (gen !== this.view.gen) return;
      this.set({ [flag]: false });
      this.hooks.toastError(errorText(e));
      return;
    }
    await this.runPending();
  }

  trimOldest(): void {
    if (this.view.win) this.set({ win: trimWindow(this.view.win, MAX_ROOTS, "oldest") });
  }

  async jumpToLatest(): Promise<void> {
    if (this.view.win && !this.view.win.newer) return;
    await this.load(null, this.view.filter);
  }

  async jumpAround(cursor: string): Promise<void> {
    await this.load({ key: "", cursor, offset: 0, atEnd: false }, null);
  }

  async setFilter(filter: StreamFilter | null): Promise<void> {
    if (filterCode(filter) === filterCode(this.view.filter)) return;
    const next = isEmptyFilter(filter) ? null : filter;
    this.hooks.filterChanged?.(next);
    await this.load(null, next);
  }

  async refreshHead(): Promise<void> {
    if (this.busy) {
      this.pending.head = true;
      return;
    }
    const n = ++this.headRequest;
    const gen = this.view.gen;
    try {
      const head = await this.hooks.api.head(this.view.id);
      if (n !== this.headRequest || gen !== this.view.gen) return;
      this.set({ head });
    } catch (e) {
      if (n !== this.headRequest) return;
      if (isNotFound(e)) {
        this.set({ status: "gone" });
        this.hooks.onGone(this);
      } else this.hooks.toastError(errorText(e));
    }
  }

  async refreshThreads(ids: string[]): Promise<void> {
    for (const id of ids) this.pending.ids.add(id);
    if (this.busy || this.threadsRunning) return;
    this.threadsRunning = true;
    try {
      while (this.pending.ids.size && this.view.status === "ready" && this.view.win && !this.view.win.flat) {
        const batch = [...this.pending.ids].slice(0, THREAD_BATCH);
        for (const id of batch) this.pending.ids.delete(id);
        const gen = this.view.gen;
        const reply = await this.hooks.api.threads(batch);
        if (gen !== this.view.gen || !this.view.win) return;
        this.set({ win: replaceThreads(this.view.win, batch, reply) });
      }
      if (this.view.win?.flat && this.pending.ids.size) {
        this.pending.ids.clear();
        await this.reloadWindow();
      }
    } catch (e) {
      this.hooks.toastError(errorText(e));
    } finally {
      this.threadsRunning = false;
    }
  }

  async reloadWindow(): Promise<void> {
    if (this.busy) {
      this.pending.window = true;
      return;
    }
    await this.load(this.spot(), this.view.filter);
  }

  /** Thought ids loaded in the window. */
  loadedIds(): Set<string> {
    return new Set((this.view.win?.entries ?? []).map((e) => e.id));
  }

  applyContext(childrenOf: (id: string) => string[]): ApplyContext {
    const win = this.view.win;
    const head = this.view.head;
    const loaded = this.loadedIds();
    const linked = new Map<string, string[]>();
    for (const l of win?.links ?? []) {
      const { from_type, from_id, to_type, to_id } = l.link;
      if (from_type === "entry" && loaded.has(from_id)) linked.set(to_id, [...(linked.get(to_id) ?? []), from_id]);
      if (to_type === "entry" && loaded.has(to_id)) linked.set(from_id, [...(linked.get(from_id) ?? []), to_id]);
    }
    const mentions = new Set<string>();
    if (head) {
      if (head.parent) mentions.add(head.parent.id);
      for (const c of head.children) mentions.add(c.id);
      for (const l of head.links) mentions.add(l.from.id).add(l.to.id);
    }
    return {
      openId: this.view.id,
      hasEntry: (id) => loaded.has(id),
      linkedEntries: (id) => linked.get(id) ?? [],
      headMentions: (id) => mentions.has(id),
      childrenOf,
      filtered: !!win?.flat,
    };
  }
}

interface Secondary {
  session: StreamSession;
  watchers: number;
  full: boolean;
  head: boolean;
  ids: Set<string>;
  timer: ReturnType<typeof setTimeout> | null;
  busy: boolean;
}

export interface SessionManagerDeps extends Omit<SessionHooks, "onGone"> {
  handledSeq(): number;
  subscribe(listener: (events: ChangeEvent[], overflow: boolean) => void): () => void;
  childrenOf(id: string): string[];
  /** The primary context went away: the application switches to no context. */
  primaryGone(contextId: string): void;
  /** A context shown in other panels went away: those panels close. */
  secondaryGone(contextId: string): void;
}

export class SessionManager implements StreamSessions {
  primary: StreamSession | null = null;
  private primaryPanel: string | null = null;
  private cache: StreamSession[] = [];
  private secondaries = new Map<string, Secondary>();
  private unsubscribe: (() => void) | null = null;
  private listeners = new Set<() => void>();
  private filterListeners = new Set<(filter: StreamFilter | null) => void>();

  constructor(private deps: SessionManagerDeps) {}

  /** Hears every stream's filter change, in any panel. */
  onFilterChange(l: (filter: StreamFilter | null) => void): () => void {
    this.filterListeners.add(l);
    return () => this.filterListeners.delete(l);
  }

  private hooks(primary: boolean): SessionHooks {
    return {
      api: this.deps.api,
      spots: this.deps.spots,
      toastError: this.deps.toastError,
      filterChanged: (f) => {
        for (const l of [...this.filterListeners]) l(f);
      },
      onGone: (s) => {
        this.cache = this.cache.filter((c) => c.id !== s.id);
        this.deps.spots.forget(s.id);
        if (primary && this.primary === s) this.deps.primaryGone(s.id);
        else this.deps.secondaryGone(s.id);
      },
    };
  }

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  private takeCached(contextId: string, spot: Spot | null, requireSeq: boolean): StreamSession | null {
    const i = this.cache.findIndex((s) => s.id === contextId);
    if (i < 0) return null;
    const s = this.cache[i]!;
    if (!s.view.win || !spotInWindow(s.view.win, spot)) return null;
    if (requireSeq && s.seq !== this.deps.handledSeq()) return null;
    this.cache.splice(i, 1);
    return s;
  }

  private putInCache(s: StreamSession): void {
    if (s.view.status !== "ready" || !s.view.head || !s.view.win) return;
    s.seq = this.deps.handledSeq();
    this.cache = [s, ...this.cache.filter((c) => c !== s && c.id !== s.id)].slice(0, CACHE_SIZE);
  }

  /** A panel declares that it shows the primary context; the last one owns the session. */
  viewPrimary(contextId: string, panel: string): StreamSession {
    const spot = this.deps.spots.get(panel, contextId);
    const cur = this.primary;
    this.primaryPanel = panel;
    if (cur && cur.id === contextId) {
      if (cur.view.panel !== panel) {
        cur.setPanel(panel);
        if (cur.view.win && !spotInWindow(cur.view.win, spot)) void cur.load(spot, cur.view.filter);
      }
      return cur;
    }
    if (cur) this.putInCache(cur);
    const cached = this.takeCached(contextId, spot, false);
    if (cached) {
      cached.setPanel(panel);
      this.primary = cached;
      void this.check(cached);
    } else {
      const s = new StreamSession(contextId, panel, this.hooks(true));
      this.primary = s;
      void s.load(spot, null);
    }
    this.changed();
    return this.primary!;
  }

  /** The panel that owned the primary session stopped showing it. */
  leavePrimary(panel: string): void {
    if (this.primaryPanel !== panel || !this.primary) return;
    this.putInCache(this.primary);
    this.primary = null;
    this.primaryPanel = null;
    this.changed();
  }

  private async check(s: StreamSession): Promise<void> {
    try {
      const reply = await this.deps.api.since(s.seq);
      if (!concernsStream(reply.events ?? [], !!reply.overflow, s.id, s.loadedIds())) return;
    } catch {
      // fall through to a reload
    }
    await s.load(this.deps.spots.get(s.view.panel, s.id), s.view.filter);
  }

  /** A panel shows a context while another is primary. */
  watch(contextId: string, panel: string): { session: StreamSession; release: () => void } {
    const key = `${panel}|${contextId}`;
    let entry = this.secondaries.get(key);
    if (!entry) {
      const spot = this.deps.spots.get(panel, contextId);
      const cached = this.takeCached(contextId, spot, true);
      const session = cached ?? new StreamSession(contextId, panel, this.hooks(false));
      session.setPanel(panel);
      if (!cached) void session.load(spot, null);
      entry = { session, watchers: 0, full: false, head: false, ids: new Set(), timer: null, busy: false };
      this.secondaries.set(key, entry);
      if (!this.unsubscribe) this.unsubscribe = this.deps.subscribe((ev, ov) => this.onChanges(ev, ov));
    }
    entry.watchers++;
    const e = entry;
    let released = false;
    return {
      session: e.session,
      release: () => {
        if (released) return;
        released = true;
        e.watchers--;
        if (e.watchers > 0) return;
        if (e.timer !== null) clearTimeout(e.timer);
        this.secondaries.delete(key);
        if (!e.busy && !e.session.busy) this.putInCache(e.session);
        if (this.secondaries.size === 0 && this.unsubscribe) {
          this.unsubscribe();
          this.unsubscribe = null;
        }
      },
    };
  }

  private onChanges(events: ChangeEvent[], overflow: boolean): void {
    for (const e of this.secondaries.values()) {
      const s = e.session;
      if (s.view.status !== "ready") continue;
      if (events.some((ev) => ev.entity === "context" && ev.op === "deleted" && ev.id === s.id)) {
        s.view = { ...s.view, status: "gone" };
        this.deps.secondaryGone(s.id);
        continue;
      }
      const set = invalidationSet(events, overflow, s.applyContext((id) => this.deps.childrenOf(id)));
      if (set.full || set.reloadWindow) e.full = true;
      if (set.head) e.head = true;
      for (const id of set.threads) e.ids.add(id);
      if ((e.full || e.head || e.ids.size) && e.timer === null) {
        e.timer = setTimeout(() => {
          e.timer = null;
          void this.runSecondary(e);
        }, SECONDARY_DELAY_MS);
      }
    }
  }

  private async runSecondary(e: Secondary): Promise<void> {
    if (e.busy) return;
    e.busy = true;
    try {
      while (e.full || e.head || e.ids.size) {
        const s = e.session;
        if (e.full || (e.ids.size && s.view.win?.flat)) {
          e.full = e.head = false;
          e.ids.clear();
          await s.reloadWindow();
          continue;
        }
        const work: Promise<void>[] = [];
        if (e.head) {
          e.head = false;
          work.push(s.refreshHead());
        }
        if (e.ids.size) {
          const ids = [...e.ids];
          e.ids.clear();
          work.push(s.refreshThreads(ids));
        }
        await Promise.all(work);
      }
    } finally {
      e.busy = false;
    }
  }

  // ---- the change client's view of the primary session ----

  applyContext(childrenOf: (contextId: string) => string[]): ApplyContext {
    if (this.primary && this.primary.view.status !== "gone") return this.primary.applyContext(childrenOf);
    return { openId: null, hasEntry: () => false, linkedEntries: () => [], headMentions: () => false, childrenOf, filtered: false };
  }
  isOpen(): boolean {
    return !!this.primary && this.primary.view.status !== "gone";
  }
  dropAll(): void {
    this.cache = [];
  }
  forget(contextIds: Iterable<string>): void {
    const ids = new Set(contextIds);
    this.cache = this.cache.filter((s) => !ids.has(s.id));
  }
  async reloadOpen(): Promise<void> {
    this.cache = [];
    await this.primary?.reloadWindow();
  }
  async reloadWindow(): Promise<void> {
    await this.primary?.reloadWindow();
  }
  async fetchThreads(ids: string[]): Promise<void> {
    await this.primary?.refreshThreads(ids);
  }
  async fetchHead(): Promise<void> {
    await this.primary?.refreshHead();
  }
}

export const rootCount = (win: StreamWindow | null) => (win ? topLevel(win.entries, win.links).length : 0);
export { cursorOf };
