// Where the user is in the tutorial and what they have done, kept in qm.tutorial.progress: the
// record's reading (anything unexpected starts from the beginning), its moves, and the ticking
// of tasks by events.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { readKey, writeKey } from "../../shared/storage";
import { flatSteps, SCRIPT, type Chapter, type PlacedStep, type Step, type TutorialEvent } from "./script";

export const PROGRESS_KEY = "qm.tutorial.progress";

export interface ProgressRecord {
  v: 1;
  chapter: string;
  step: string;
  /** Per step key: the ids of its done tasks. */
  done: Record<string, string[]>;
  /** Per step key: task id → remembered value. */
  memo: Record<string, Record<string, unknown>>;
  finished: boolean;
  collapsed: boolean;
}

export interface Position {
  placed: PlacedStep;
  index: number;
  total: number;
  key: string;
}

/** A chapter the script no longer has, and where a record stored there resumes. */
const REMOVED_CHAPTERS: Readonly<Record<string, { chapter: string; step: string }>> = {
  inbox: { chapter: "settings", step: "tour" },
};

export function initialRecord(script: readonly Chapter[] = SCRIPT): ProgressRecord {
  const first = script[0]!;
  return { v: 1, chapter: first.id, step: first.steps[0]!.id, done: {}, memo: {}, finished: false, collapsed: false };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// Only lists of texts can be asked whether they hold a task; anything else under a key is dropped.
function cleanDone(v: Record<string, unknown>): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [k, ids] of Object.entries(v)) if (Array.isArray(ids)) out[k] = ids.filter((x): x is string => typeof x === "string");
  return out;
}

function cleanMemo(v: Record<string, unknown>): Record<string, Record<string, unknown>> {
  const out: Record<string, Record<string, unknown>> = {};
  for (const [k, m] of Object.entries(v)) if (isObject(m)) out[k] = { ...m };
  return out;
}

/** The step a record stands on: its own, else its chapter's first, else the very first. */
export function positionOf(rec: Pick<ProgressRecord, "chapter" | "step">, script: readonly Chapter[] = SCRIPT): Position {
  const all = flatSteps(script);
  let index = all.findIndex((p) => p.chapter.id === rec.chapter && p.step.id === rec.step);
  if (index < 0) index = all.findIndex((p) => p.chapter.id === rec.chapter);
  if (index < 0) index = 0;
  const placed = all[index]!;
  return { placed, index, total: all.length, key: placed.key };
}

export function readRecord(raw: string | null, script: readonly Chapter[] = SCRIPT): ProgressRecord {
  if (raw === null) return initialRecord(script);
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    return initialRecord(script);
  }
  if (!isObject(v) || v.v !== 1 || typeof v.chapter !== "string" || typeof v.step !== "string") return initialRecord(script);
  const moved = REMOVED_CHAPTERS[v.chapter];
  const at = positionOf(moved ?? { chapter: v.chapter, step: v.step }, script);
  return {
    v: 1,
    chapter: at.placed.chapter.id,
    step: at.placed.step.id,
    done: isObject(v.done) ? cleanDone(v.done) : {},
    memo: isObject(v.memo) ? cleanMemo(v.memo) : {},
    finished: v.finished === true,
    collapsed: v.collapsed === true,
  };
}

const doneOf = (rec: ProgressRecord, key: string) => rec.done[key] ?? [];

/** Every task that is not optional is done (a step without tasks always is). */
export function stepComplete(rec: ProgressRecord, step: Step, key: string): boolean {
  const done = doneOf(rec, key);
  return (step.tasks ?? []).every((t) => t.optional || done.includes(t.id));
}

/** Ticks the current step's tasks that the event completes; the same record when none. */
export function recordEvent(rec: ProgressRecord, e: TutorialEvent, script: readonly Chapter[] = SCRIPT): ProgressRecord {
  if (rec.finished) return rec;
  const { placed, key } = positionOf(rec, script);
  const before = doneOf(rec, key);
  const memoBefore = rec.memo[key] ?? {};
  const done = [...before];
  const memo = { ...memoBefore };
  let changed = false;
  for (const t of placed.step.tasks ?? []) {
    if (before.includes(t.id)) continue;
    if (t.after !== undefined && !before.includes(t.after)) continue;
    if (!t.test(e, memoBefore)) continue;
    done.push(t.id);
    changed = true;
    if (t.remember) {
      const value = t.remember(e);
      if (value !== undefined) memo[t.id] = value;
    }
  }
  if (!changed) return rec;
  return { ...rec, done: { ...rec.done, [key]: done }, memo: { ...rec.memo, [key]: memo } };
}

function at(rec: ProgressRecord, p: PlacedStep, finished: boolean): ProgressRecord {
  return { ...rec, chapter: p.chapter.id, step: p.step.id, finished };
}

export function nextStep(rec: ProgressRecord, script: readonly Chapter[] = SCRIPT): ProgressRecord {
  const pos = positionOf(rec, script);
  const all = flatSteps(script);
  if (pos.index >= all.length - 1) return at(rec, pos.placed, true);
  return at(rec, all[pos.index + 1]!, false);
}

export function previousStep(rec: ProgressRecord, script: readonly Chapter[] = SCRIPT): ProgressRecord {
  const pos = positionOf(rec, script);
  if (rec.finished) return at(rec, pos.placed, false);
  return at(rec, flatSteps(script)[Math.max(0, pos.index - 1)]!, false);
}

export function goToChapter(rec: ProgressRecord, chapterId: string, script: readonly Chapter[] = SCRIPT): ProgressRecord {
  const chapter = script.find((c) => c.id === chapterId);
  if (!chapter) return rec;
  return { ...rec, chapter: chapter.id, step: chapter.steps[0]!.id, finished: false };
}

/** 100 when finished, else the step's index over the number of steps. */
export const progressPercent = (rec: ProgressRecord, script: readonly Chapter[] = SCRIPT): number => {
  if (rec.finished) return 100;
  const pos = positionOf(rec, script);
  return Math.round((pos.index / pos.total) * 100);
};

const same = (a: ProgressRecord, b: ProgressRecord) => a === b || JSON.stringify(a) === JSON.stringify(b);

export interface StoredIo {
  read(): string | null;
  write(raw: string): void;
}

const localIo: StoredIo = {
  read: () => readKey(PROGRESS_KEY),
  // A failed write is ignored: the tutorial goes on, it only forgets on the next start.
  write: (raw) => void writeKey(PROGRESS_KEY, raw),
};

/** The progress store: each operation stores the record when it changed. */
export function createProgressStore(io: StoredIo = localIo, script: readonly Chapter[] = SCRIPT) {
  const store = createStore<{ rec: ProgressRecord }>(() => ({ rec: readRecord(io.read(), script) }));
  const apply = (f: (r: ProgressRecord) => ProgressRecord) => {
    const cur = store.getState().rec;
    const next = f(cur);
    if (same(cur, next)) return;
    store.setState({ rec: next });
    io.write(JSON.stringify(next));
  };
  return {
    store,
    record: (e: TutorialEvent) => apply((r) => recordEvent(r, e, script)),
    next: () => apply((r) => nextStep(r, script)),
    previous: () => apply((r) => previousStep(r, script)),
    goToChapter: (id: string) => apply((r) => goToChapter(r, id, script)),
    fold(collapsed: boolean): void {
      apply((r) => ({ ...r, collapsed }));
      if (collapsed) apply((r) => recordEvent(r, { kind: "guide-folded" }, script));
    },
    /** Reads the stored record again (another start of the page). */
    reload: () => store.setState({ rec: readRecord(io.read(), script) }),
  };
}

export type ProgressStore = ReturnType<typeof createProgressStore>;

export const progress = createProgressStore();
export const useProgress = <T>(pick: (rec: ProgressRecord) => T) => useStore(progress.store, (s) => pick(s.rec));
