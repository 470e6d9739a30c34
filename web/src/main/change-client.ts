// Keeps the main window's copies current: change batches are taken in sequence order, gaps are
// filled from changes_since, what arrives within 40 ms is handled together, and only what went
// stale is fetched again.

import type { Api } from "../shared/api";
import { errorText } from "../shared/command-error";
import type { ChangeBatch, ChangeEvent } from "../shared/types";
import { raiseStamps, type ContextListStore } from "./context-list-store";
import { invalidationSet, isEmptyInvalidation, mergeSummaries, type InvalidationSet } from "./invalidation";
import { noStreamSessions, type StreamSessions } from "./stream-sessions";

export const GATHER_MS = 40;
export const CATCH_UP_LIMIT_MS = 8000;
/** Above this many stale rows the whole list is cheaper than the summaries. */
export const SUMMARY_LIMIT = 200;

export type ChangeListener = (events: ChangeEvent[], overflow: boolean) => void | Promise<void>;

export type ChangeApi = Pick<Api, "changes" | "context" | "folder" | "capture">;

export interface ChangeClientDeps {
  api: ChangeApi;
  list: ContextListStore;
  sessions?: () => StreamSessions;
  toastError: (text: string) => void;
}

function withLimit<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("no answer in time")), ms);
    p.then(
      (v) => {
        clearTimeout(t);
        resolve(v);
      },
      (e) => {
        clearTimeout(t);
        reject(e);
      },
    );
  });
}

export class ChangeClient {
  lastSeq = 0;
  handledSeq = 0;
  ready = false;
  private early: ChangeBatch[] = [];
  private pendingEvents: ChangeEvent[] = [];
  private pendingOverflow = false;
  private pendingSeq = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running: Promise<void> | null = null;
  private catching: Promise<void> | null = null;
  private again = false;
  private listeners = new Set<ChangeListener>();

  constructor(private deps: ChangeClientDeps) {}

  private sessions(): StreamSessions {
    return this.deps.sessions?.() ?? noStreamSessions;
  }

  subscribe(listener: ChangeListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Asks for the current sequence number, loads the list, then starts from that number. */
  async startUp(): Promise<void> {
    const seq = await this.deps.api.changes.seq();
    await this.reloadList();
    this.start(seq);
  }

  start(seq: number): void {
    this.lastSeq = this.handledSeq = seq;
    this.ready = true;
    const early = this.early;
    this.early = [];
    for (const b of early) this.push(b);
  }

  push(batch: ChangeBatch): void {
    if (!this.ready) {
      this.early.push(batch);
      return;
    }
    if (batch.seq <= this.lastSeq) return;
    if (batch.first_seq > this.lastSeq + 1) {
      void this.catchUp();
      return;
    }
    this.lastSeq = batch.seq;
    this.add(batch.events ?? [], !!batch.overflow, batch.seq);
  }

  catchUp(): Promise<void> {
    if (!this.ready) return Promise.resolve();
    if (this.catching) {
      this.again = true;
      return this.catching;
    }
    this.catching = (async () => {
      try {
        do {
          this.again = false;
          await this.catchUpOnce();
        } while (this.again);
      } finally {
        this.catching = null;
      }
    })();
    return this.catching;
  }

  private async catchUpOnce(): Promise<void> {
    const after = this.lastSeq;
    try {
      const reply = await withLimit(this.deps.api.changes.since(after), CATCH_UP_LIMIT_MS);
      if (reply.seq > this.lastSeq || reply.overflow) {
        this.lastSeq = Math.max(this.lastSeq, reply.seq);
        this.add(reply.events ?? [], !!reply.overflow, reply.seq);
      }
    } catch {
      this.add([], true, this.lastSeq);
    }
  }

  private add(events: ChangeEvent[], overflow: boolean, seq: number): void {
    this.pendingEvents.push(...events);
    this.pendingOverflow ||= overflow;
    this.pendingSeq = Math.max(this.pendingSeq, seq);
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.apply();
    }, GATHER_MS);
  }

  private apply(): void {
    if (this.running) return;
    this.running = (async () => {
      try {
        // Let the task that queued the events finish first.
        await new Promise((r) => setTimeout(r, 0));
        while (this.pendingEvents.length > 0 || this.pendingOverflow) {
          const events = this.pendingEvents;
          const overflow = this.pendingOverflow;
          const seq = this.pendingSeq;
          this.pendingEvents = [];
          this.pendingOverflow = false;
          await this.handle(events, overflow);
          this.handledSeq = Math.max(this.handledSeq, seq);
        }
      } finally {
        this.running = null;
      }
    })();
  }

  /** Resolves once nothing is gathering, applying or catching up (tests and start-up checks). */
  async settled(): Promise<void> {
    while (this.timer !== null || this.running || this.catching) {
      await (this.running ?? this.catching ?? new Promise((r) => setTimeout(r, GATHER_MS)));
    }
  }

  private async handle(events: ChangeEvent[], overflow: boolean): Promise<void> {
    const sessions = this.sessions();
    const contexts = this.deps.list.getState().contexts;
    const childrenOf = (id: string) => contexts.filter((c) => c.parent_id === id).map((c) => c.id);
    const set = invalidationSet(events, overflow, sessions.applyContext(childrenOf));
    if (!isEmptyInvalidation(set)) {
      try {
        await this.refresh(set, sessions);
      } catch (e) {
        this.deps.toastError(errorText(e));
      }
    }
    for (const listener of [...this.listeners]) {
      try {
        await listener(events, overflow);
      } catch (e) {
        this.deps.toastError(errorText(e));
      }
    }
  }

  /** Reloads the context list, the folders and the Inbox count together. */
  async reloadList(): Promise<void> {
    const { api, list } = this.deps;
    const [contexts, folders, inboxCount] = await Promise.all([api.context.list(), api.folder.list(), api.capture.inboxCount()]);
    list.setState({ contexts, folders, inboxCount, loaded: true });
    raiseStamps(list, { inbox: true, knowledge: true, archive: true });
  }

  private async refresh(set: InvalidationSet, sessions: StreamSessions): Promise<void> {
    const { api, list } = this.deps;
    if (set.full) {
      sessions.dropAll();
      await settleAll([this.reloadList(), sessions.reloadOpen()]);
      return;
    }
    if (set.forget.size) sessions.forget(set.forget);
    raiseStamps(list, { inbox: set.inbox, knowledge: set.knowledge, archive: set.archive });
    const work: Promise<unknown>[] = [];
    if (set.allSummaries || set.summaries.size > SUMMARY_LIMIT) {
      work.push(api.context.list().then((contexts) => list.setState({ contexts })));
    } else if (set.summaries.size) {
      const ids = [...set.summaries];
      work.push(
        api.context.summaries(ids).then((fresh) => {
          const cur = list.getState().contexts;
          const merged = mergeSummaries(cur, set.summaries, fresh);
          if (merged !== cur) list.setState({ contexts: merged });
        }),
      );
    }
    if (set.folders) work.push(api.folder.list().then((folders) => list.setState({ folders })));
    if (set.inbox) {
      work.push(
        api.capture.inboxCount().then((n) => {
          if (n !== list.getState().inboxCount) list.setState({ inboxCount: n });
        }),
      );
    }
    if (sessions.isOpen()) {
      if (set.reloadWindow) work.push(sessions.reloadWindow());
      else {
        if (set.threads.size) work.push(sessions.fetchThreads([...set.threads]));
        if (set.head) work.push(sessions.fetchHead());
      }
    }
    await settleAll(work);
  }
}

// Every part runs to its end; the first failure is the one reported.
async function settleAll(work: Promise<unknown>[]): Promise<void> {
  const results = await Promise.allSettled(work);
  const failed = results.find((r) => r.status === "rejected");
  if (failed) throw (failed as PromiseRejectedResult).reason;
}
