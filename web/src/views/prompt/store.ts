// The user's default instruction and suggested actions for building prompts, kept on this device
// in qm.build-prompt as only what differs from the defaults.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { readKey, removeKey, writeKey } from "../../shared/storage";

export const BUILD_PROMPT_KEY = "qm.build-prompt";

export const DEFAULT_INSTRUCTION = [
  "Below are thoughts from my notes. They may be incomplete, exploratory, repetitive, or loosely connected.",
  "Use the nesting to understand how the thoughts relate. Infer the underlying goal where possible, but don't assume every thought is a direct instruction or a final decision.",
  "Preserve my intent. If something important is unclear or contradictory, point it out rather than making assumptions.",
].join("\n");

export interface PromptAction {
  id: string;
  name: string;
  instruction: string;
}

export const DEFAULT_ACTIONS: readonly PromptAction[] = [
  {
    id: "implement",
    name: "Implement",
    instruction:
      "Implement the changes these thoughts are asking for. Inspect the existing code and its conventions first, keep the changes focused, and verify them. Then tell me what you changed and anything you left undone.",
  },
  {
    id: "plan",
    name: "Make a plan",
    instruction:
      "Organize these thoughts into a practical plan: group related ideas, put the steps in order, and note dependencies, open questions and what to do first. Do not carry out the steps yet.",
  },
  {
    id: "analyze",
    name: "Clarify my thoughts",
    instruction:
      "Help me clarify these thoughts. Identify the underlying goal, organize the ideas where useful, and point out important ambiguity, contradictions, or missing information. Do not implement anything.",
  },
];

const sameAction = (a: PromptAction, b: PromptAction) => a.id === b.id && a.name === b.name && a.instruction === b.instruction;
export const areDefaultActions = (list: readonly PromptAction[]) => list.length === DEFAULT_ACTIONS.length && list.every((a, i) => sameAction(a, DEFAULT_ACTIONS[i]!));
export const isOffered = (a: PromptAction) => a.name.trim() !== "" && a.instruction.trim() !== "";

/** The defaults as they were, then every other action in its present order. */
export function withDefaultActions(list: readonly PromptAction[]): PromptAction[] {
  const ids = new Set(DEFAULT_ACTIONS.map((a) => a.id));
  return [...DEFAULT_ACTIONS.map((a) => ({ ...a })), ...list.filter((a) => !ids.has(a.id))];
}

export interface PromptSettings {
  instruction: string;
  actions: PromptAction[];
}

export function readPromptSettings(raw: string | null): PromptSettings {
  let v: unknown = null;
  try {
    v = raw === null ? null : JSON.parse(raw);
  } catch {
    v = null;
  }
  const obj = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const instruction = typeof obj.instruction === "string" ? obj.instruction : DEFAULT_INSTRUCTION;
  let actions: PromptAction[];
  if (Array.isArray(obj.actions)) {
    const seen = new Set<string>();
    actions = [];
    for (const a of obj.actions as unknown[]) {
      if (!a || typeof a !== "object") continue;
      const { id, name, instruction: text } = a as Record<string, unknown>;
      if (typeof id !== "string" || id === "" || typeof name !== "string" || typeof text !== "string" || seen.has(id)) continue;
      seen.add(id);
      actions.push({ id, name, instruction: text });
    }
  } else actions = DEFAULT_ACTIONS.map((a) => ({ ...a }));
  return { instruction, actions };
}

/** The stored form: only what differs from the defaults; null when nothing does. */
export function storedPromptSettings(s: PromptSettings): string | null {
  const rec: Partial<PromptSettings> = {};
  if (s.instruction !== DEFAULT_INSTRUCTION) rec.instruction = s.instruction;
  if (!areDefaultActions(s.actions)) rec.actions = s.actions;
  return Object.keys(rec).length === 0 ? null : JSON.stringify(rec);
}

export function newActionId(now = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return `own-${now.toString(36)}-${tail}`;
}

export interface PromptState extends PromptSettings {
  saved: boolean;
  /** The id of the action just added, whose name field takes the focus. */
  added: string | null;
}

export function createPromptStore(read: () => string | null = () => readKey(BUILD_PROMPT_KEY)) {
  const store = createStore<PromptState>(() => ({ ...readPromptSettings(read()), saved: true, added: null }));
  const write = (next: PromptSettings, added: string | null = null) => {
    const raw = storedPromptSettings(next);
    const saved = raw === null ? removeKey(BUILD_PROMPT_KEY) : writeKey(BUILD_PROMPT_KEY, raw);
    store.setState({ ...next, saved, added });
  };
  const cur = (): PromptSettings => ({ instruction: store.getState().instruction, actions: store.getState().actions });
  return {
    store,
    setInstruction: (instruction: string) => write({ ...cur(), instruction }),
    restoreInstruction: () => write({ ...cur(), instruction: DEFAULT_INSTRUCTION }),
    addAction: () => {
      const id = newActionId();
      write({ ...cur(), actions: [...cur().actions, { id, name: "", instruction: "" }] }, id);
    },
    changeAction: (id: string, patch: Partial<Pick<PromptAction, "name" | "instruction">>) =>
      write({ ...cur(), actions: cur().actions.map((a) => (a.id === id ? { ...a, ...patch } : a)) }),
    deleteAction: (id: string) => write({ ...cur(), actions: cur().actions.filter((a) => a.id !== id) }),
    /** Possible only when it changes something. */
    canRestoreActions: () => {
      const now = cur().actions;
      const next = withDefaultActions(now);
      return next.length !== now.length || next.some((a, i) => !sameAction(a, now[i]!));
    },
    restoreActions: () => write({ ...cur(), actions: withDefaultActions(cur().actions) }),
  };
}

export const promptSettings = createPromptStore();
export const usePromptSettings = <T>(pick: (s: PromptState) => T) => useStore(promptSettings.store, pick);
