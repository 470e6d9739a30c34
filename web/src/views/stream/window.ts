// Operations on a loaded window of a stream: merging pages, trimming to a number of roots,
// replacing whole threads, and whether a reading spot or a list of changes concerns it.

import type { ChangeEvent } from "../../shared/types";
import { compareCursors, compareEntries, cursorOf, topLevel } from "./forest";
import type { Entry, LinkView, Spot, StreamPage, StreamWindow, ThreadsReply } from "./types";

export const PAGE_SIZE = 100;
export const MAX_ROOTS = 300;

const sameList = <T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean) =>
  a.length === b.length && a.every((x, i) => same(x, b[i]!));

/** Whether anything a view shows of a thought differs. */
export function entryChanged(a: Entry, b: Entry): boolean {
  return (
    a.rev !== b.rev ||
    a.updated_at !== b.updated_at ||
    a.parent_id !== b.parent_id ||
    a.kind !== b.kind ||
    a.state !== b.state ||
    a.in_progress !== b.in_progress ||
    a.considered !== b.considered ||
    a.moved_to !== b.moved_to ||
    a.body !== b.body ||
    !sameList(a.highlights, b.highlights, (x, y) => x.id === y.id && x.start === y.start && x.end === y.end && x.color === y.color && x.resolved === y.resolved) ||
    !sameList(a.explorations, b.explorations, (x, y) => x.id === y.id && x.title === y.title && x.notes === y.notes)
  );
}

export const linkChanged = (a: LinkView, b: LinkView) =>
  a.link.id !== b.link.id || a.link.note !== b.link.note || a.from.label !== b.from.label || a.to.label !== b.to.label;

/** Entries by id, keeping the old object when nothing that matters changed. */
function mergeEntries(old: readonly Entry[], fresh: readonly Entry[]): Entry[] {
  const byId = new Map(old.map((e) => [e.id, e]));
  for (const e of fresh) {
    const prev = byId.get(e.id);
    byId.set(e.id, prev && !entryChanged(prev, e) ? prev : e);
  }
  return [...byId.values()].sort(compareEntries);
}

function mergeLinks(old: readonly LinkView[], fresh: readonly LinkView[]): LinkView[] {
  const byId = new Map(old.map((l) => [l.link.id, l]));
  for (const l of fresh) {
    const prev = byId.get(l.link.id);
    byId.set(l.link.id, prev && !linkChanged(prev, l) ? prev : l);
  }
  return [...byId.values()];
}

export function windowFromPage(page: StreamPage, flat: boolean): StreamWindow {
  return { entries: [...page.entries].sort(compareEntries), links: page.links, older: page.older, newer: page.newer, flat };
}

/** A fresh page of the same place replacing a window; unchanged objects are kept. */
export function replaceWindow(old: StreamWindow | null, page: StreamPage, flat: boolean): StreamWindow {
  if (!old) return windowFromPage(page, flat);
  const keepE = new Map(old.entries.map((e) => [e.id, e]));
  const keepL = new Map(old.links.map((l) => [l.link.id, l]));
  const entries = page.entries.map((e) => {
    const prev = keepE.get(e.id);
    return prev && !entryChanged(prev, e) ? prev : e;
  });
  const links = page.links.map((l) => {
    const prev = keepL.get(l.link.id);
    return prev && !linkChanged(prev, l) ? prev : l;
  });
  return { entries: entries.sort(compareEntries), links, older: page.older, newer: page.newer, flat };
}

/** Entries of the threads under the given roots. */
function threadMembers(win: StreamWindow, rootIds: ReadonlySet<string>): Set<string> {
  const { entries, links } = win;
  const byId = new Map(entries.map((e) => [e.id, e]));
  const answerOf = new Map<string, string>();
  for (const l of links) {
    if (l.link.relation === "answers" && l.link.from_type === "entry" && l.link.to_type === "entry" && byId.has(l.link.to_id)) {
      answerOf.set(l.link.from_id, l.link.to_id);
    }
  }
  const rootOf = (e: Entry): string => {
    let cur = e;
    const seen = new Set<string>();
    for (;;) {
      if (seen.has(cur.id)) return cur.id;
      seen.add(cur.id);
      const up = answerOf.get(cur.id) ?? (cur.parent_id && byId.has(cur.parent_id) ? cur.parent_id : null);
      if (!up) return cur.id;
      cur = byId.get(up)!;
    }
  };
  const out = new Set<string>();
  for (const e of entries) if (rootIds.has(rootOf(e))) out.add(e.id);
  return out;
}

function withoutEntries(win: StreamWindow, drop: ReadonlySet<string>): StreamWindow {
  const entries = win.entries.filter((e) => !drop.has(e.id));
  const live = new Set(entries.map((e) => e.id));
  const touches = (l: LinkView) =>
    (l.link.from_type === "entry" && live.has(l.link.from_id)) || (l.link.to_type === "entry" && live.has(l.link.to_id));
  return { ...win, entries, links: win.links.filter(touches) };
}

/** Keeps at most `max` roots, dropping from the given end; the window then has more there. */
export function trimWindow(win: StreamWindow, max: number, dropFrom: "oldest" | "newest"): StreamWindow {
  const roots = topLevel(win.entries, win.links);
  if (roots.length <= max) return win;
  const surplus = roots.length - max;
  const dropped = dropFrom === "oldest" ? roots.slice(0, surplus) : roots.slice(roots.length - surplus);
  const next = withoutEntries(win, threadMembers(win, new Set(dropped.map((r) => r.id))));
  return dropFrom === "oldest" ? { ...next, older: true } : { ...next, newer: true };
}

/** An older page merged in front (keeping the newest surplus out) or a newer one behind. */
export function mergePage(win: StreamWindow, page: StreamPage, side: "older" | "newer", max = MAX_ROOTS): StreamWindow {
  const merged: StreamWindow = {
    entries: mergeEntries(win.entries, page.entries),
    links: mergeLinks(win.links, page.links),
    older: side === "older" ? page.older : win.older,
    newer: side === "newer" ? page.newer : win.newer,
    flat: win.flat,
  };
  return trimWindow(merged, max, side === "older" ? "newest" : "oldest");
}

export function windowRoots(win: StreamWindow): { first: string | null; last: string | null; count: number } {
  const roots = topLevel(win.entries, win.links);
  if (roots.length === 0) return { first: null, last: null, count: 0 };
  return { first: cursorOf(roots[0]!), last: cursorOf(roots[roots.length - 1]!), count: roots.length };
}

/**
 * Replaces the threads holding the requested thoughts with those of the reply. A returned
 * thread comes back only when its root lies within the window's range.
 */
export function replaceThreads(win: StreamWindow, requested: readonly string[], reply: ThreadsReply): StreamWindow {
  const byId = new Map(win.entries.map((e) => [e.id, e]));
  const oldRoots = topLevel(win.entries, win.links);
  const rootIds = new Set<string>(reply.threads.map((t) => t.root_id));
  // The roots that currently hold a requested or returned thought.
  const ids = new Set<string>([...requested, ...reply.threads.flatMap((t) => t.entries.map((e) => e.id))]);
  const members = (root: string) => threadMembers(win, new Set([root]));
  for (const r of oldRoots) {
    for (const m of members(r.id)) {
      if (ids.has(m)) {
        rootIds.add(r.id);
        break;
      }
    }
  }
  const drop = threadMembers(win, rootIds);
  for (const t of reply.threads) for (const e of t.entries) if (byId.has(e.id)) drop.add(e.id);
  let next = withoutEntries(win, drop);
  const { first, last } = { first: oldRoots[0] ? cursorOf(oldRoots[0]) : null, last: oldRoots.length ? cursorOf(oldRoots[oldRoots.length - 1]!) : null };
  const inRange = (cursor: string) =>
    (!win.older || first === null || compareCursors(cursor, first) >= 0) && (!win.newer || last === null || compareCursors(cursor, last) <= 0);
  const added: Entry[] = [];
  for (const t of reply.threads) {
    const root = t.entries.find((e) => e.id === t.root_id);
    if (!root || !inRange(cursorOf(root))) continue;
    for (const e of t.entries) {
      const prev = byId.get(e.id);
      added.push(prev && !entryChanged(prev, e) ? prev : e);
    }
  }
  const returned = new Set(reply.threads.flatMap((t) => t.entries.map((e) => e.id)));
  const keptLinks = next.links.filter(
    (l) => !(l.link.from_type === "entry" && returned.has(l.link.from_id)) && !(l.link.to_type === "entry" && returned.has(l.link.to_id)),
  );
  const oldLinks = new Map(win.links.map((l) => [l.link.id, l]));
  const entries = [...next.entries, ...added].sort(compareEntries);
  const live = new Set(entries.map((e) => e.id));
  const freshLinks = reply.links
    .filter((l) => (l.link.from_type === "entry" && live.has(l.link.from_id)) || (l.link.to_type === "entry" && live.has(l.link.to_id)))
    .map((l) => {
      const prev = oldLinks.get(l.link.id);
      return prev && !linkChanged(prev, l) ? prev : l;
    });
  const seen = new Set(keptLinks.map((l) => l.link.id));
  next = { ...next, entries, links: [...keptLinks, ...freshLinks.filter((l) => !seen.has(l.link.id))] };
  return next;
}

/** Whether a reading spot lies inside a window. */
export function spotInWindow(win: StreamWindow, spot: Spot | null | undefined): boolean {
  if (!spot) return true;
  if (spot.atEnd) return !win.newer;
  const { first, last } = windowRoots(win);
  return (!win.older || (first !== null && compareCursors(spot.cursor, first) >= 0)) && (!win.newer || (last !== null && compareCursors(spot.cursor, last) <= 0));
}

/** Whether a list of changes concerns a cached stream of context `c`. */
export function concernsStream(events: readonly ChangeEvent[], overflow: boolean, c: string, loaded: ReadonlySet<string>): boolean {
  if (overflow) return true;
  const inC = (end: { entity: string; id: string; context_id: string | null }) =>
    (end.entity === "context" && end.id === c) || end.context_id === c || (end.entity === "entry" && loaded.has(end.id));
  for (const e of events) {
    switch (e.entity) {
      case "context":
        if (e.id === null || e.id === c || e.parent_id === c) return true;
        break;
      case "entry":
      case "ref":
      case "checkpoint":
        if (e.context_id === c || (e.id !== null && loaded.has(e.id)) || (e.id === null && e.context_id === null)) return true;
        break;
      case "link":
        if (!e.ends || e.ends.length === 0 || e.ends.some(inC)) return true;
        break;
      case "exploration":
      case "exploration_note":
      case "exploration_link":
        if (e.entity === "exploration_note" && e.op === "updated") break;
        if (e.id === null || (e.ends ?? []).some((end) => end.context_id === c || (end.entity === "entry" && loaded.has(end.id)))) return true;
        break;
      default:
        break;
    }
  }
  return false;
}
