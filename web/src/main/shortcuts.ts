// The twelve shortcuts a user may rebind, kept in qm.shortcuts as the bindings that differ from
// their defaults, and the combinations the rest of the window already uses.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { readKey, removeKey, writeKey } from "../shared/storage";
import { showInAppShortcut } from "../shared/helpers/platform";

export const SHORTCUTS_KEY = "qm.shortcuts";

export type ShortcutId =
  | "readerToggle"
  | "prevPanel"
  | "nextPanel"
  | "prevThought"
  | "nextThought"
  | "prevType"
  | "nextType"
  | "addBelow"
  | "editThought"
  | "toggleBranch"
  | "deleteThought"
  | "undoDelete";

export interface ShortcutDef {
  id: ShortcutId;
  scope: "global" | "reader";
  label: string;
  hint: string;
  key: string;
}

export const SHORTCUTS: readonly ShortcutDef[] = [
  { id: "readerToggle", scope: "global", label: "Turn Reader mode on or off", hint: "For the panel you are in.", key: "Alt+R" },
  { id: "prevPanel", scope: "global", label: "Previous panel", hint: "Not while you are typing.", key: "Ctrl+ArrowLeft" },
  { id: "nextPanel", scope: "global", label: "Next panel", hint: "Not while you are typing.", key: "Ctrl+ArrowRight" },
  { id: "prevThought", scope: "reader", label: "Previous thought", hint: "The one above, whether it is a note or inside an open branch.", key: "ArrowUp" },
  { id: "nextThought", scope: "reader", label: "Next thought", hint: "The one below. Thoughts inside a closed branch are skipped.", key: "ArrowDown" },
  {
    id: "prevType",
    scope: "reader",
    label: "Previous type or state",
    hint: "Note, Question (open, in progress, answered), Action (not started, in progress, done), Insight, Fact: backwards.",
    key: "ArrowLeft",
  },
  { id: "nextType", scope: "reader", label: "Next type or state", hint: "The same order, forwards.", key: "ArrowRight" },
  {
    id: "addBelow",
    scope: "reader",
    label: "Add a thought below, or an answer",
    hint: "On a question, its answer box. On any other thought, its “Add thought below” box: a new thought beneath it.",
    key: "A",
  },
  { id: "editThought", scope: "reader", label: "Edit the thought", hint: "Enter saves it, Esc leaves it.", key: "Enter" },
  {
    id: "toggleBranch",
    scope: "reader",
    label: "Open or close the thoughts below",
    hint: "On a thought that is inside a branch and has nothing below it, closes that branch.",
    key: "Space",
  },
  {
    id: "deleteThought",
    scope: "reader",
    label: "Delete the thought",
    hint: "At once when nothing hangs from it; with thoughts below or answers, it asks first.",
    key: "D",
  },
  {
    id: "undoDelete",
    scope: "reader",
    label: "Undo the last deletion here",
    hint: "Brings back what was deleted last in this context, once. Older deletions are in Recently deleted.",
    key: "Ctrl+Z",
  },
];

const DEF = new Map(SHORTCUTS.map((s) => [s.id, s]));

const RESERVED: ReadonlyArray<[string[], string]> = [
  [["F6", "Shift+F6"], "cycling the panels"],
  [["Ctrl+K"], "switching context"],
  [["Ctrl+N"], "a new context"],
  [["Ctrl+S"], "taking a checkpoint"],
  [["Ctrl+B"], "the context list"],
  [["Ctrl+W"], "closing a panel"],
  [["Ctrl+Shift+T"], "reopening a panel"],
  [["Ctrl+Shift+M"], "maximizing a panel"],
  [["Ctrl+,"], "Settings"],
  [["Ctrl+1"], "Working"],
  [["Ctrl+2"], "Inbox"],
  [["Ctrl+3"], "Knowledge"],
  [["Ctrl+4"], "Archive"],
  [["Ctrl+A"], "selecting all"],
  [["Ctrl+C"], "copying"],
  [["Ctrl+V"], "pasting"],
  [["Ctrl+X"], "cutting"],
  [["Ctrl+Z"], "undoing"],
  [["Ctrl+Y"], "redoing"],
  [["Ctrl+F"], "finding"],
  [["Ctrl+P"], "printing"],
  [["Ctrl+R", "Ctrl+Shift+R", "F5"], "reloading"],
  [["F11"], "full screen"],
  [["F12"], "developer tools"],
  [["Alt+F4"], "closing the window"],
  [["Ctrl+=", "Ctrl++", "Ctrl+Shift+=", "Ctrl+Shift++"], "zooming in"],
  [["Ctrl+-"], "zooming out"],
  [["Ctrl+0"], "resetting the zoom"],
];
const RESERVED_FOR = new Map<string, string>(RESERVED.flatMap(([combos, what]) => combos.map((c) => [c, what] as [string, string])));

const NAMED_KEYS = new Set([
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Enter",
  "Escape",
  "Tab",
  "Backspace",
  "Delete",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "Insert",
]);
const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS"]);

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The combination text of a key press ("Ctrl+Shift+T"); null for a modifier alone. */
export function combination(e: KeyPress, mac = false): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  let key: string;
  const code = e.code ?? "";
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3);
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (e.key === " " || code === "Space") key = "Space";
  else if (/^F([1-9]|1[0-9]|2[0-4])$/.test(e.key)) key = e.key;
  else if (NAMED_KEYS.has(e.key)) key = e.key;
  else if (e.key.length > 0 && Array.from(e.key).length === 1) key = e.key.toUpperCase();
  else return null;
  const parts: string[] = [];
  if (e.ctrlKey || (mac && e.metaKey)) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  parts.push(key);
  return parts.join("+");
}

function keyPart(combo: string): string {
  if (combo.endsWith("+")) return "+";
  const i = combo.lastIndexOf("+");
  return i < 0 ? combo : combo.slice(i + 1);
}

function modifiers(combo: string): string[] {
  const key = keyPart(combo);
  const head = combo.slice(0, combo.length - key.length);
  return head.split("+").filter((p) => p !== "");
}

const isFunctionKey = (k: string) => /^F([1-9]|1[0-9]|2[0-4])$/.test(k);

/** Why a combination cannot be this shortcut's, or null when it can. */
export function checkCombination(id: ShortcutId, combo: string | null | undefined): string | null {
  if (!combo || keyPart(combo) === "") return "Press a key.";
  const key = keyPart(combo);
  if (["Escape", "Tab", "Backspace", "Delete"].includes(key)) {
    return `${key} cannot be a shortcut: it is needed for moving around and editing.`;
  }
  const what = RESERVED_FOR.get(combo);
  if (what && !(id === "undoDelete" && combo === "Ctrl+Z")) return `That is already used for ${what}.`;
  const def = DEF.get(id)!;
  if (def.scope === "global") {
    const mods = modifiers(combo);
    if (!mods.includes("Ctrl") && !mods.includes("Alt") && !isFunctionKey(key)) {
      return "A shortcut that works everywhere needs Ctrl or Alt (or a function key), so it can never be taken for something you type.";
    }
  }
  return null;
}

export type Bindings = Partial<Record<ShortcutId, string>>;

export const effective = (stored: Bindings, id: ShortcutId): string => stored[id] ?? DEF.get(id)!.key;

/** What qm.shortcuts holds, cleaned: only texts that differ and pass, then collisions dropped. */
export function readBindings(raw: string | null): Bindings {
  let v: unknown = null;
  try {
    v = raw === null ? null : JSON.parse(raw);
  } catch {
    v = null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return {};
  const out: Bindings = {};
  for (const s of SHORTCUTS) {
    const x = (v as Record<string, unknown>)[s.id];
    if (typeof x === "string" && x !== s.key && checkCombination(s.id, x) === null) out[s.id] = x;
  }
  for (;;) {
    const clash = SHORTCUTS.find((s) => out[s.id] !== undefined && SHORTCUTS.some((o) => o.id !== s.id && effective(out, o.id) === out[s.id]));
    if (!clash) return out;
    delete out[clash.id];
  }
}

export interface ShortcutState {
  stored: Bindings;
  /** Whether the last write to storage succeeded. */
  saved: boolean;
}

export function createShortcutStore(read: () => string | null = () => readKey(SHORTCUTS_KEY)) {
  const store = createStore<ShortcutState>(() => ({ stored: readBindings(read()), saved: true }));

  function write(stored: Bindings): void {
    const saved = Object.keys(stored).length === 0 ? removeKey(SHORTCUTS_KEY) : writeKey(SHORTCUTS_KEY, JSON.stringify(stored));
    store.setState({ stored, saved });
  }

  /** Sets a binding; answers the reason it was refused, or null. */
  function set(id: ShortcutId, combo: string): string | null {
    const reason = checkCombination(id, combo);
    if (reason) return reason;
    const { stored } = store.getState();
    const other = SHORTCUTS.find((s) => s.id !== id && effective(stored, s.id) === combo);
    if (other) return `Already used for “${other.label}”. Change that one first.`;
    const next = { ...stored };
    if (combo === DEF.get(id)!.key) delete next[id];
    else next[id] = combo;
    write(next);
    return null;
  }

  return {
    store,
    set,
    reset: (id: ShortcutId) => set(id, DEF.get(id)!.key),
    resetAll: () => write({}),
    binding: (id: ShortcutId) => effective(store.getState().stored, id),
    /** The shortcut bound to a combination. */
    find: (combo: string): ShortcutDef | undefined => SHORTCUTS.find((s) => effective(store.getState().stored, s.id) === combo),
  };
}

export const shortcuts = createShortcutStore();
export const useShortcut = (id: ShortcutId) => useStore(shortcuts.store, (s) => effective(s.stored, id));
export const showShortcut = (combo: string, mac: boolean) => showInAppShortcut(combo, mac);

export type ReaderShortcut = Exclude<ShortcutId, "readerToggle" | "prevPanel" | "nextPanel">;
export type ReaderHandler = (id: ReaderShortcut, repeat: boolean) => boolean;

const readerHandlers = new Map<string, ReaderHandler>();

/** A context panel's handler of the Reader keys; returns its removal. */
export function registerReaderHandler(panel: string, h: ReaderHandler): () => void {
  readerHandlers.set(panel, h);
  return () => {
    if (readerHandlers.get(panel) === h) readerHandlers.delete(panel);
  };
}

export const readerHandler = (panel: string) => readerHandlers.get(panel);
