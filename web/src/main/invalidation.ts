// What one batch of change events makes stale in the main window.

import type { ChangeEvent, ContextSummary } from "../shared/types";

export interface InvalidationSet {
  full: boolean;
  summaries: Set<string>;
  allSummaries: boolean;
  folders: boolean;
  inbox: boolean;
  knowledge: boolean;
  archive: boolean;
  head: boolean;
  threads: Set<string>;
  reloadWindow: boolean;
  forget: Set<string>;
}

/** What the rules need to know about the context open in the primary panel. */
export interface ApplyContext {
  openId: string | null;
  hasEntry(id: string): boolean;
  linkedEntries(id: string): string[];
  headMentions(id: string): boolean;
  childrenOf(contextId: string): string[];
  filtered: boolean;
}

export const emptyInvalidation = (): InvalidationSet => ({
  full: false,
  summaries: new Set(),
  allSummaries: false,
  folders: false,
  inbox: false,
  knowledge: false,
  archive: false,
  head: false,
  threads: new Set(),
  reloadWindow: false,
  forget: new Set(),
});

export function isEmptyInvalidation(s: InvalidationSet): boolean {
  return (
    !s.full &&
    !s.allSummaries &&
    !s.folders &&
    !s.inbox &&
    !s.knowledge &&
    !s.archive &&
    !s.head &&
    !s.reloadWindow &&
    s.summaries.size === 0 &&
    s.threads.size === 0 &&
    s.forget.size === 0
  );
}

/** Nothing is open: every question about the open context answers no. */
export const closedApplyContext = (contexts: readonly ContextSummary[] = []): ApplyContext => ({
  openId: null,
  hasEntry: () => false,
  linkedEntries: () => [],
  headMentions: () => false,
  childrenOf: (id) => contexts.filter((c) => c.parent_id === id).map((c) => c.id),
  filtered: false,
});

export function invalidationSet(events: readonly ChangeEvent[], overflow: boolean, ctx: ApplyContext): InvalidationSet {
  const s = emptyInvalidation();
  if (overflow) {
    s.full = true;
    return s;
  }
  const open = ctx.openId;
  const isOpen = (id: string | null | undefined) => open !== null && id === open;
  const addAll = (set: Set<string>, ids: Iterable<string>) => {
    for (const id of ids) set.add(id);
  };
  // A thought counts when it belongs to the open context or is among the loaded ones.
  const relevant = (id: string, contextId: string | null | undefined) => isOpen(contextId) || ctx.hasEntry(id);

  for (const e of events) {
    switch (e.entity) {
      case "context": {
        s.knowledge = s.archive = true;
        if (e.id === null) {
          s.allSummaries = true;
          if (open !== null) s.head = true;
          break;
        }
        s.summaries.add(e.id);
        addAll(s.summaries, ctx.childrenOf(e.id));
        if (e.op === "deleted") s.forget.add(e.id);
        if (isOpen(e.id) || isOpen(e.parent_id) || ctx.headMentions(e.id)) s.head = true;
        addAll(s.threads, ctx.linkedEntries(e.id));
        break;
      }
      case "entry": {
        s.knowledge = true;
        if (e.context_id) s.summaries.add(e.context_id);
        if (e.id === null) {
          if (isOpen(e.context_id)) s.reloadWindow = s.head = true;
          break;
        }
        if (relevant(e.id, e.context_id)) {
          s.threads.add(e.id);
          addAll(s.threads, ctx.linkedEntries(e.id));
          if (e.parent_id && ctx.hasEntry(e.parent_id)) s.threads.add(e.parent_id);
          if (ctx.filtered) s.reloadWindow = true;
        }
        if (isOpen(e.context_id)) s.head = true;
        break;
      }
      case "ref":
      case "checkpoint": {
        if (e.context_id) s.summaries.add(e.context_id);
        if (isOpen(e.context_id) || (!e.context_id && open !== null)) s.head = true;
        break;
      }
      case "link": {
        const ends = e.ends ?? [];
        if (ends.length === 0) {
          if (open !== null) s.head = s.reloadWindow = true;
          break;
        }
        for (const end of ends) {
          if (end.entity === "context" && isOpen(end.id)) {
            s.head = true;
            addAll(s.threads, ctx.linkedEntries(end.id));
          } else if (end.entity === "entry" && relevant(end.id, end.context_id)) {
            s.threads.add(end.id);
          }
        }
        break;
      }
      case "exploration":
      case "exploration_note":
      case "exploration_link": {
        // Typing in a notebook note changes nothing any list shows.
        if (e.entity === "exploration_note" && e.op === "updated") break;
        s.knowledge = true;
        if (e.id === null) {
          if (open !== null) s.head = s.reloadWindow = true;
          break;
        }
        for (const end of e.ends ?? []) {
          if (end.entity !== "entry") continue;
          if (relevant(end.id, end.context_id)) {
            s.threads.add(end.id);
            if (ctx.filtered) s.reloadWindow = true;
          }
          if (isOpen(end.context_id)) s.head = true;
        }
        break;
      }
      case "folder":
        s.folders = s.archive = true;
        break;
      case "capture":
        s.inbox = s.archive = true;
        break;
      case "generation":
        s.knowledge = true;
        break;
      case "ai_policy":
      case "ai_grant":
        break;
    }
  }
  return s;
}

/**
 * Merges fresh summaries into the list. Rows not asked for stay; rows asked for are replaced
 * when they differ and removed when they did not come back; new rows are appended. The same
 * list object comes back when nothing changed, so views do not redraw.
 */
export function mergeSummaries(
  list: ContextSummary[],
  asked: ReadonlySet<string>,
  fresh: readonly ContextSummary[],
): ContextSummary[] {
  const byId = new Map(fresh.map((c) => [c.id, c]));
  let changed = false;
  let resort = false;
  const out: ContextSummary[] = [];
  for (const old of list) {
    const next = byId.get(old.id);
    byId.delete(old.id);
    if (!asked.has(old.id)) {
      out.push(old);
      continue;
    }
    if (!next) {
      changed = true;
      continue;
    }
    if (differs(old, next)) {
      changed = true;
      if (old.last_active_at !== next.last_active_at) resort = true;
      out.push(next);
    } else out.push(old);
  }
  for (const extra of byId.values()) {
    out.push(extra);
    changed = resort = true;
  }
  if (!changed) return list;
  if (resort) out.sort((a, b) => b.last_active_at - a.last_active_at);
  return out;
}

function differs(a: ContextSummary, b: ContextSummary): boolean {
  const ka = Object.keys(a) as (keyof ContextSummary)[];
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return true;
  return ka.some((k) => a[k] !== b[k]);
}
