// Thought marks typed as a prefix at the start of a thought, and the drafts that carry them.

import { readKey, removeKey, writeKey } from "../storage";

export type ThoughtMark = "question" | "action" | "insight" | "fact";

interface MarkInfo {
  prefixes: string[];
  written: string;
  label: string;
  placeholder: string;
}

export const MARKS: Record<ThoughtMark, MarkInfo> = {
  question: { prefixes: ["? "], written: "? ", label: "Question", placeholder: "What are you wondering?" },
  action: { prefixes: ["[] ", "[ ] "], written: "[] ", label: "Action", placeholder: "What needs doing?" },
  insight: { prefixes: ["; "], written: "; ", label: "Insight", placeholder: "What did you realise?" },
  fact: { prefixes: [": "], written: ": ", label: "Fact", placeholder: "What do you want to keep?" },
};

const ORDER: ThoughtMark[] = ["question", "action", "insight", "fact"];

export const MARK_HINT = "start with ? for a question, [] for an action, ; for an insight, : for a fact";
export const MARK_CHIP_TITLE = "Remove the mark (Backspace at the start does the same)";

export function isThoughtMark(v: unknown): v is ThoughtMark {
  return typeof v === "string" && (ORDER as string[]).includes(v);
}

/** A mark typed with one keystroke: only when the text grew by exactly one character. */
export function detectTypedMark(prev: string, next: string): { mark: ThoughtMark; text: string } | null {
  if (next.length !== prev.length + 1) return null;
  for (const mark of ORDER) {
    for (const p of MARKS[mark].prefixes) {
      if (next.startsWith(p) && !prev.startsWith(p)) return { mark, text: next.slice(p.length) };
    }
  }
  return null;
}

export interface Draft {
  text: string;
  mark: ThoughtMark | null;
}

export const EMPTY_DRAFT: Draft = { text: "", mark: null };

export function applyKeystroke(draft: Draft, newText: string): Draft {
  if (draft.mark) return { text: newText, mark: draft.mark };
  const typed = detectTypedMark(draft.text, newText);
  return typed ? { text: typed.text, mark: typed.mark } : { text: newText, mark: null };
}

/** Backspace with the caret at the very start and no selection drops the mark. */
export function backspaceAtStart(draft: Draft, caret: number, selectionLength: number): Draft | null {
  if (!draft.mark || caret !== 0 || selectionLength !== 0) return null;
  return { text: draft.text, mark: null };
}

export const noteDraftKey = (contextId: string) => `qm.note.${contextId}`;
export const CAPTURE_DRAFT_KEY = "qm.capture.draft";

export function parseDraft(raw: string | null): Draft {
  if (raw === null || raw === "") return { ...EMPTY_DRAFT };
  if (raw.startsWith('{"qm":1')) {
    try {
      const v = JSON.parse(raw) as { text?: unknown; mark?: unknown };
      return { text: typeof v.text === "string" ? v.text : "", mark: isThoughtMark(v.mark) ? v.mark : null };
    } catch {
      return { text: raw, mark: null };
    }
  }
  return { text: raw, mark: null };
}

export function serialiseDraft(d: Draft): string | null {
  if (d.text === "" && !d.mark) return null;
  return JSON.stringify({ qm: 1, text: d.text, mark: d.mark });
}

export const readDraft = (key: string): Draft => parseDraft(readKey(key));

export function writeDraft(key: string, d: Draft): void {
  const s = serialiseDraft(d);
  if (s === null) removeKey(key);
  else writeKey(key, s);
}
