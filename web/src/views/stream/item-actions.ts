// What the controls of a thought do: the steps of questions and actions, the type cycle of the
// Reader keys, the delete item's wording, and the undo of the last deletion in a context.

import { readKey, writeKey } from "../../shared/storage";
import type { Draft } from "../../shared/helpers/marks";
import type { Entry } from "./types";

export const ESC_ARMED_TEXT = "You have text here. Esc again gives it up · Enter saves it.";

/** Whether an Esc closes the box: in Reader mode a box holding text asks for a second Esc. */
export function escCloses(reader: boolean, draft: Draft, armed: boolean): boolean {
  return !reader || armed || (draft.text === "" && !draft.mark);
}

export type Step = "not started" | "in progress" | "done";

export function stepOf(e: Pick<Entry, "state" | "in_progress">): Step {
  if (e.state !== "open") return "done";
  return e.in_progress ? "in progress" : "not started";
}

export type Call =
  | { cmd: "update"; patch: { kind: string } }
  | { cmd: "state"; state: string }
  | { cmd: "progress"; on: boolean }
  | { cmd: "considered"; on: boolean };

/** A click on the marker of a question or an action. */
export function markerCall(e: Pick<Entry, "state" | "in_progress">): Call {
  const s = stepOf(e);
  if (s === "not started") return { cmd: "progress", on: true };
  if (s === "in progress") return { cmd: "state", state: "resolved" };
  return { cmd: "state", state: "open" };
}

export function markerTitle(e: Pick<Entry, "kind" | "state" | "in_progress">): { title: string; label: string } {
  const s = stepOf(e);
  if (e.kind === "action") {
    const t = s === "not started" ? "Mark in progress" : s === "in progress" ? "Mark done" : "Mark not done";
    return { title: t, label: t };
  }
  if (s === "not started") return { title: "Unanswered. Click to mark in progress", label: "Mark question in progress" };
  if (s === "in progress") return { title: "In progress. Click to mark answered", label: "Mark question answered" };
  return { title: "Answered. Click to reopen", label: "Reopen question" };
}

export function deleteLabel(below: number, notebooks: number, answer: boolean): string {
  if (answer) return notebooks > 0 ? "Delete answer (its notebooks are kept)" : "Delete answer";
  if (below > 0) return `Delete (and ${below} ${below === 1 ? "thought" : "thoughts"} below)`;
  return notebooks > 0 ? "Delete (its notebooks are kept)" : "Delete";
}

// ---- the type cycle of the Reader keys ----

export const CYCLE = [
  "note",
  "addressed",
  "question",
  "question in progress",
  "question answered",
  "action",
  "action in progress",
  "action done",
  "insight",
  "fact",
] as const;
export type TypeStep = (typeof CYCLE)[number];

export interface ThoughtModel {
  kind: string;
  state: string;
  in_progress: boolean;
  considered: boolean;
}

const isPlain = (k: string) => k === "thought" || k === "observation";

export function typeStepOf(m: ThoughtModel): TypeStep | null {
  if (isPlain(m.kind)) return m.state === "open" ? (m.considered ? "addressed" : "note") : null;
  if (m.kind === "question" || m.kind === "action") {
    if (m.state === "resolved") return m.kind === "question" ? "question answered" : "action done";
    if (m.state === "open") return m.in_progress ? `${m.kind} in progress` : (m.kind as TypeStep);
    return null;
  }
  if ((m.kind === "insight" || m.kind === "fact") && m.state === "open") return m.kind;
  return null;
}

function target(step: TypeStep, current: ThoughtModel): ThoughtModel {
  const plainKind = isPlain(current.kind) ? current.kind : "thought";
  switch (step) {
    case "note":
      return { kind: plainKind, state: "open", in_progress: false, considered: false };
    case "addressed":
      return { kind: plainKind, state: "open", in_progress: false, considered: true };
    case "question":
    case "action":
      return { kind: step, state: "open", in_progress: false, considered: false };
    case "question in progress":
    case "action in progress":
      return { kind: step.split(" ")[0]!, state: "open", in_progress: true, considered: false };
    case "question answered":
    case "action done":
      return { kind: step.split(" ")[0]!, state: "resolved", in_progress: false, considered: false };
    default:
      return { kind: step, state: "open", in_progress: false, considered: false };
  }
}

/** The fewest calls that bring a thought from one model to a step, and the model after them. */
export function callsTo(step: TypeStep, from: ThoughtModel): { calls: Call[]; model: ThoughtModel } {
  const want = target(step, from);
  const m = { ...from };
  const calls: Call[] = [];
  if (want.kind !== m.kind) {
    calls.push({ cmd: "update", patch: { kind: want.kind } });
    m.kind = want.kind;
    m.in_progress = false;
    if (!isPlain(want.kind)) m.considered = false;
    if (m.state === "resolved" && want.kind !== "question" && want.kind !== "action") m.state = "open";
  }
  if (want.state !== m.state) {
    calls.push({ cmd: "state", state: want.state });
    m.state = want.state;
    m.in_progress = false;
  }
  if (want.in_progress !== m.in_progress) {
    calls.push({ cmd: "progress", on: want.in_progress });
    m.in_progress = want.in_progress;
  }
  if (want.considered !== m.considered) {
    calls.push({ cmd: "considered", on: want.considered });
    m.considered = want.considered;
  }
  return { calls, model: m };
}

export const nextTypeStep = (s: TypeStep, delta: number): TypeStep => CYCLE[(CYCLE.indexOf(s) + delta + CYCLE.length) % CYCLE.length]!;

export const TYPE_REFUSALS = {
  answer: "An answer has no type to change.",
  moved: "This thought was moved to another context. Restore it here first.",
  other: "This thought is a kind these keys do not change.",
};

// ---- undo of the last deletion ----

export const UNDO_KEY = "qm.undo";
export const UNDO_LIMIT = 500;

export function readUndo(): Map<string, number> {
  const out = new Map<string, number>();
  try {
    const v = JSON.parse(readKey(UNDO_KEY) ?? "{}") as unknown;
    if (v && typeof v === "object" && !Array.isArray(v)) {
      for (const [k, x] of Object.entries(v)) if (typeof x === "number" && Number.isFinite(x)) out.set(k, x);
    }
  } catch {
    // Unreadable: nothing was undone yet.
  }
  return out;
}

export function recordUndo(contextId: string, deletedAt: number): void {
  const m = readUndo();
  m.delete(contextId);
  m.set(contextId, deletedAt);
  while (m.size > UNDO_LIMIT) m.delete(m.keys().next().value!);
  writeKey(UNDO_KEY, JSON.stringify(Object.fromEntries(m)));
}

/** Whether a deletion is newer than the last one brought back in its context. */
export const undoable = (contextId: string, deletedAt: number) => deletedAt > (readUndo().get(contextId) ?? -Infinity);

export const RESTORED_TEXT = "Restored the last thought you deleted here.";
export const MOVED_TEXT = (title: string) => `Moved to “${title}”, with everything below it, at the bottom. It stays here crossed out; restore it from its menu.`;
export const RESTORED_HERE_TEXT = "Restored here, with everything that was moved with it. The copy in the other context is unchanged.";

/** The delete-thought dialog's texts. */
export function deleteDialogText(label: string, below: number, answersKept: number): { title: string; body: string; lines: string[] } {
  const collapsed = label.replace(/\s+/g, " ").trim();
  const chars = Array.from(collapsed);
  const body = chars.length > 240 ? chars.slice(0, 240).join("") + "…" : collapsed;
  const lines: string[] = [];
  if (below > 0) lines.push(`Its whole branch goes with it: ${below} ${below === 1 ? "thought" : "thoughts"} below will be deleted too.`);
  if (answersKept === 1) lines.push("Its answer is not deleted: it stays as a note of its own.");
  else if (answersKept > 1) lines.push(`The ${answersKept} answers are not deleted: they stay as notes of their own.`);
  lines.push("Ctrl+Z in Reader mode, or Recently deleted in Settings, brings it back.");
  return { title: below > 0 ? "Delete this thought and everything below it?" : "Delete this question?", body, lines };
}
