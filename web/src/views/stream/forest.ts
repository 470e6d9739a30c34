// The thread forest: a flat window of thoughts and links turned into roots, threads beneath
// thoughts and answers under questions, with the filter's keep rules applied.

import { highlightStamp } from "../../shared/helpers/highlights";
import type { Entry, LinkView, StreamFilter } from "./types";

export const cursorOf = (e: { created_at: number; id: string }) => `${e.created_at}:${e.id}`;

/** Stream order: by time, then by id as text. */
export function compareEntries(a: { created_at: number; id: string }, b: { created_at: number; id: string }): number {
  if (a.created_at !== b.created_at) return a.created_at - b.created_at;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export function parseCursor(cursor: string): { at: number; id: string } | null {
  const i = cursor.indexOf(":");
  if (i <= 0) return null;
  const at = Number(cursor.slice(0, i));
  const id = cursor.slice(i + 1);
  if (!Number.isFinite(at) || id === "") return null;
  return { at, id };
}

export function compareCursors(a: string, b: string): number {
  const pa = parseCursor(a);
  const pb = parseCursor(b);
  if (!pa || !pb) return a < b ? -1 : a > b ? 1 : 0;
  return compareEntries({ created_at: pa.at, id: pa.id }, { created_at: pb.at, id: pb.id });
}

export interface ForestOptions {
  flat?: boolean;
  /** Keeps the path from the root to each accepted thought. */
  keep?: (e: Entry) => boolean;
  /** Keeps a root whole when it is accepted. */
  keepRoot?: (e: Entry) => boolean;
  /** Keeps a root whole when any thought of its tree is accepted. */
  keepBranch?: (e: Entry) => boolean;
  match?: (e: Entry) => boolean;
}

export interface Forest {
  roots: Entry[];
  children(id: string): Entry[];
  answers(id: string): Entry[];
  links(id: string): LinkView[];
  /** Thoughts below a thought: its children and answers, at every depth. */
  below(id: string): number;
  parentOf(id: string): string | null;
  answerOf(id: string): string | null;
  nested: boolean;
  filtered: boolean;
  matches(id: string): boolean;
  pruned(id: string): boolean;
  stamp(id: string): string;
  byId: Map<string, Entry>;
}

const EMPTY: never[] = [];

export function entryStamp(e: Entry): string {
  const nb = e.explorations.map((n) => `${n.id}:${n.notes}:${n.title}`).join(",");
  return `${e.id}:${e.rev}.${e.updated_at}.${highlightStamp(e.highlights)}.${nb}`;
}

export function buildForest(entries: readonly Entry[], links: readonly LinkView[], opts: ForestOptions = {}): Forest {
  const byId = new Map<string, Entry>();
  for (const e of entries) byId.set(e.id, e);
  const answersOf = new Map<string, Entry[]>();
  const answerOf = new Map<string, string>();
  const linksOf = new Map<string, LinkView[]>();
  for (const l of links) {
    const { from_type, from_id, to_type, to_id, relation } = l.link;
    for (const end of [from_type === "entry" ? from_id : null, to_type === "entry" ? to_id : null]) {
      if (end && byId.has(end)) {
        const list = linksOf.get(end) ?? [];
        if (!list.includes(l)) list.push(l);
        linksOf.set(end, list);
      }
    }
    if (relation !== "answers" || from_type !== "entry" || to_type !== "entry") continue;
    if (from_id === to_id || !byId.has(from_id) || !byId.has(to_id) || answerOf.has(from_id)) continue;
    answerOf.set(from_id, to_id);
    const list = answersOf.get(to_id) ?? [];
    list.push(byId.get(from_id)!);
    answersOf.set(to_id, list);
  }
  for (const list of answersOf.values()) list.sort(compareEntries);

  const childrenOf = new Map<string, Entry[]>();
  const parentOf = new Map<string, string>();
  if (!opts.flat) {
    for (const e of entries) {
      if (answerOf.has(e.id)) continue;
      if (e.parent_id && e.parent_id !== e.id && byId.has(e.parent_id)) {
        parentOf.set(e.id, e.parent_id);
        const list = childrenOf.get(e.parent_id) ?? [];
        list.push(e);
        childrenOf.set(e.parent_id, list);
      }
    }
    for (const list of childrenOf.values()) list.sort(compareEntries);
  }

  let roots = entries.filter((e) => !answerOf.has(e.id) && !parentOf.has(e.id));
  if (!opts.flat) {
    // Thoughts in a parent cycle cannot be reached from a root: they become roots themselves.
    const reached = new Set<string>();
    const walk = (id: string) => {
      if (reached.has(id)) return;
      reached.add(id);
      for (const c of childrenOf.get(id) ?? EMPTY) walk(c.id);
      for (const a of answersOf.get(id) ?? EMPTY) walk(a.id);
    };
    for (const r of roots) walk(r.id);
    for (const e of [...entries].sort(compareEntries)) {
      if (reached.has(e.id) || answerOf.has(e.id)) continue;
      const parent = parentOf.get(e.id);
      if (parent) {
        parentOf.delete(e.id);
        const siblings = childrenOf.get(parent);
        if (siblings) childrenOf.set(parent, siblings.filter((x) => x.id !== e.id));
      }
      roots.push(e);
      walk(e.id);
    }
  }
  roots = [...roots].sort(compareEntries);

  const tree = (id: string, out: Entry[] = [], seen = new Set<string>()): Entry[] => {
    if (seen.has(id)) return out;
    seen.add(id);
    const e = byId.get(id);
    if (e) out.push(e);
    for (const a of answersOf.get(id) ?? EMPTY) tree(a.id, out, seen);
    for (const c of childrenOf.get(id) ?? EMPTY) tree(c.id, out, seen);
    return out;
  };

  const filtered = !!(opts.keep || opts.keepRoot || opts.keepBranch);
  const prunedIds = new Set<string>();
  const keptChildren = new Map<string, Entry[]>();
  const keptAnswers = new Map<string, Entry[]>();
  if (filtered) {
    const kept: Entry[] = [];
    for (const r of roots) {
      const members = tree(r.id);
      const whole = (opts.keepRoot?.(r) ?? false) || (opts.keepBranch ? members.some((m) => opts.keepBranch!(m)) : false);
      if (whole) {
        kept.push(r);
        continue;
      }
      const accepted = opts.keep ? members.filter((m) => opts.keep!(m)) : [];
      if (accepted.length === 0) continue;
      kept.push(r);
      // Only the paths from the root to the accepted thoughts stay.
      const onPath = new Set<string>();
      for (const a of accepted) {
        let cur: string | undefined = a.id;
        const guard = new Set<string>();
        while (cur && !guard.has(cur)) {
          guard.add(cur);
          onPath.add(cur);
          cur = parentOf.get(cur) ?? answerOf.get(cur);
        }
      }
      for (const m of members) {
        if (!onPath.has(m.id)) continue;
        const ch = (childrenOf.get(m.id) ?? EMPTY).filter((c) => onPath.has(c.id));
        const an = (answersOf.get(m.id) ?? EMPTY).filter((c) => onPath.has(c.id));
        if (ch.length !== (childrenOf.get(m.id)?.length ?? 0) || an.length !== (answersOf.get(m.id)?.length ?? 0)) prunedIds.add(m.id);
        keptChildren.set(m.id, ch);
        keptAnswers.set(m.id, an);
      }
    }
    roots = kept;
  }

  const childrenFn = (id: string) => keptChildren.get(id) ?? childrenOf.get(id) ?? EMPTY;
  const answersFn = (id: string) => keptAnswers.get(id) ?? answersOf.get(id) ?? EMPTY;

  const stamps = new Map<string, string>();
  const linkStamp = (l: LinkView) => `${l.link.id}:${l.link.note}:${l.from.label}:${l.to.label}`;
  const stamp = (id: string, seen = new Set<string>()): string => {
    const hit = stamps.get(id);
    if (hit !== undefined) return hit;
    const e = byId.get(id);
    if (!e || seen.has(id)) return "";
    seen.add(id);
    const parts = [entryStamp(e)];
    for (const l of linksOf.get(id) ?? EMPTY) parts.push(linkStamp(l));
    for (const a of answersFn(id)) parts.push(stamp(a.id, seen));
    for (const c of childrenFn(id)) parts.push(stamp(c.id, seen));
    const s = parts.join("|");
    stamps.set(id, s);
    return s;
  };

  const belowCache = new Map<string, number>();
  const below = (id: string, seen = new Set<string>()): number => {
    const hit = belowCache.get(id);
    if (hit !== undefined) return hit;
    if (seen.has(id)) return 0;
    seen.add(id);
    let n = 0;
    for (const x of [...answersFn(id), ...childrenFn(id)]) n += 1 + below(x.id, seen);
    belowCache.set(id, n);
    return n;
  };

  return {
    roots,
    children: childrenFn,
    answers: answersFn,
    links: (id) => linksOf.get(id) ?? EMPTY,
    below,
    parentOf: (id) => parentOf.get(id) ?? null,
    answerOf: (id) => answerOf.get(id) ?? null,
    nested: !opts.flat,
    filtered,
    matches: (id) => {
      const e = byId.get(id);
      return !!(e && opts.match?.(e));
    },
    pruned: (id) => prunedIds.has(id),
    stamp: (id) => stamp(id),
    byId,
  };
}

/** The roots of a window as the program pages them: nested, ignoring any filter. */
export function topLevel(entries: readonly Entry[], links: readonly LinkView[]): Entry[] {
  return buildForest(entries, links).roots;
}

// ---- filters ----

export const OPTION_LABELS = {
  questions: { open: "Open", in_progress: "In progress", answered: "Answered" },
  actions: { open: "Open", completed: "Completed" },
  stray: { open: "Open", considered: "Addressed" },
  levels: { all: "All levels", top: "Top thoughts only" },
} as const;

const hasKindPart = (f: StreamFilter) => !!(f.questions || f.actions || f.insights || f.facts || f.stray);

/** `levels` stays only when a kind part is on and asks for the top. */
export function normaliseFilter(f: StreamFilter | null | undefined): StreamFilter {
  const out: StreamFilter = {};
  if (!f) return out;
  if (f.questions) out.questions = f.questions;
  if (f.actions) out.actions = f.actions;
  if (f.insights) out.insights = true;
  if (f.facts) out.facts = true;
  if (f.stray) out.stray = f.stray;
  if (f.notebooks) out.notebooks = true;
  if (f.files) out.files = true;
  if (f.levels === "top" && hasKindPart(out)) out.levels = "top";
  return out;
}

export function filterCode(f: StreamFilter | null | undefined): string {
  const n = normaliseFilter(f);
  const parts: string[] = [];
  if (n.questions) parts.push(`q:${n.questions}`);
  if (n.actions) parts.push(`a:${n.actions}`);
  if (n.insights) parts.push("i");
  if (n.facts) parts.push("fa");
  if (n.stray) parts.push(`s:${n.stray}`);
  if (n.notebooks) parts.push("n");
  if (n.files) parts.push("f");
  if (n.levels === "top") parts.push("top");
  return parts.join(",");
}

export const isEmptyFilter = (f: StreamFilter | null | undefined) => filterCode(f) === "";

/** What the program is sent: files never, nothing at all for an empty filter. */
export function programFilter(f: StreamFilter | null | undefined): Omit<StreamFilter, "files"> | null {
  const n = normaliseFilter(f);
  delete n.files;
  return Object.keys(n).length === 0 ? null : n;
}

export type MatchContext = { isAnswer: (id: string) => boolean };

function kindMatch(f: StreamFilter, e: Entry, ctx: MatchContext): boolean {
  if (e.moved_to) return false;
  const open = e.state === "open";
  if (f.questions && e.kind === "question") {
    if (f.questions === "open" && open && !e.in_progress) return true;
    if (f.questions === "in_progress" && open && e.in_progress) return true;
    if (f.questions === "answered" && e.state === "resolved") return true;
  }
  if (f.actions && e.kind === "action") {
    if (f.actions === "open" && open) return true;
    if (f.actions === "completed" && e.state === "resolved") return true;
  }
  if (f.insights && e.kind === "insight" && e.state !== "dropped") return true;
  if (f.facts && e.kind === "fact" && e.state !== "dropped") return true;
  if (f.stray && (e.kind === "thought" || e.kind === "observation") && open && !ctx.isAnswer(e.id) && e.explorations.length === 0) {
    if (e.considered === (f.stray === "considered")) return true;
  }
  return false;
}

const notebookMatch = (e: Entry) => !e.moved_to && e.explorations.length > 0;

/** The forest options a filter asks for; none for an empty filter. */
export function filterOptions(f: StreamFilter | null | undefined, ctx: MatchContext): ForestOptions {
  const n = normaliseFilter(f);
  if (isEmptyFilter(n)) return {};
  const kinds = hasKindPart(n);
  const kindFn = (e: Entry) => kindMatch(n, e, ctx);
  const opts: ForestOptions = { flat: true, match: (e) => (kinds && kindFn(e)) || (!!n.notebooks && notebookMatch(e)) };
  if (kinds) {
    if (n.levels === "top") opts.keepRoot = kindFn;
    else opts.keepBranch = kindFn;
  }
  if (n.notebooks) opts.keep = notebookMatch;
  // Files alone show no thoughts at all.
  if (!kinds && !n.notebooks) opts.keep = () => false;
  return opts;
}

/** Builds the forest for a window with a filter's keep rules. */
export function forestFor(entries: readonly Entry[], links: readonly LinkView[], filter: StreamFilter | null, flat: boolean): Forest {
  const plain = buildForest(entries, links, { flat });
  if (isEmptyFilter(filter)) return plain;
  const opts = filterOptions(filter, { isAnswer: (id) => plain.answerOf(id) !== null });
  return buildForest(entries, links, { ...opts, flat });
}

export interface CleanCounts {
  all: Record<string, number>;
  top: Record<string, number>;
  notebooks: number;
  files: number;
}

/** Drops every part of a filter whose count (at its level) is 0. */
export function cleanFilter(f: StreamFilter | null | undefined, counts: CleanCounts): StreamFilter {
  const n = normaliseFilter(f);
  const c = n.levels === "top" ? counts.top : counts.all;
  const num = (k: string) => c[k] ?? 0;
  const out: StreamFilter = {};
  if (n.questions && num(`questions_${n.questions}`) > 0) out.questions = n.questions;
  if (n.actions && num(`actions_${n.actions}`) > 0) out.actions = n.actions;
  if (n.insights && num("insights") > 0) out.insights = true;
  if (n.facts && num("facts") > 0) out.facts = true;
  if (n.stray && num(`stray_${n.stray}`) > 0) out.stray = n.stray;
  if (n.notebooks && counts.notebooks > 0) out.notebooks = true;
  if (n.files && counts.files > 0) out.files = true;
  if (n.levels === "top") out.levels = "top";
  return normaliseFilter(out);
}
