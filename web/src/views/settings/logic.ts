// The Settings dialog's rules apart from its drawing: recording a global shortcut, the wrap
// preference, and the sentences it shows.

import { readKey, writeKey } from "../../shared/storage";
import { WRAP_KEY } from "../../shared/theme";
import { countNoun } from "../../shared/helpers/time";
import type { VaultInfo } from "../../shared/types";

export interface RecordedKey {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS", "Super", "Hyper"]);

const NAMED_CODES: Record<string, string> = {
  Space: "Space",
  Enter: "Enter",
  NumpadEnter: "Enter",
  Tab: "Tab",
  Backquote: "Backquote",
  Minus: "Minus",
  Equal: "Equal",
  Comma: "Comma",
  Period: "Period",
  Slash: "Slash",
};

export type Recorded = { kind: "cancel" } | { kind: "ignore" } | { kind: "combo"; combo: string };

/**
 * What one key press means while a global shortcut is recorded: Escape cancels; a modifier
 * alone, a key that cannot be a global shortcut or a key without a modifier is ignored;
 * otherwise the combination in the order Ctrl, Alt, Shift, Super.
 */
export function recordGlobal(e: RecordedKey): Recorded {
  if (e.key === "Escape") return { kind: "cancel" };
  if (MODIFIERS.has(e.key)) return { kind: "ignore" };
  const code = e.code ?? "";
  let key: string | null = null;
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3);
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (/^F[1-9][0-9]?$/.test(code)) key = code;
  else if (NAMED_CODES[code]) key = NAMED_CODES[code]!;
  else if (/^[a-z]$/i.test(e.key)) key = e.key.toUpperCase();
  else if (/^[0-9]$/.test(e.key)) key = e.key;
  else if (/^F[1-9][0-9]?$/.test(e.key)) key = e.key;
  else if (e.key === " ") key = "Space";
  if (key === null) return { kind: "ignore" };
  const mods: string[] = [];
  if (e.ctrlKey) mods.push("Ctrl");
  if (e.altKey) mods.push("Alt");
  if (e.shiftKey) mods.push("Shift");
  if (e.metaKey) mods.push("Super");
  if (mods.length === 0) return { kind: "ignore" };
  return { kind: "combo", combo: [...mods, key].join("+") };
}

const MODIFIER_NAMES: Record<string, string> = {
  ctrl: "ctrl",
  control: "ctrl",
  cmdorctrl: "ctrl",
  commandorcontrol: "ctrl",
  alt: "alt",
  option: "alt",
  shift: "shift",
  cmd: "super",
  command: "super",
  super: "super",
  meta: "super",
  win: "super",
};

/** Whether two stored shortcut texts name one combination ("Cmd+Shift+J", "shift+super+j"). */
export function sameGlobal(a: string, b: string): boolean {
  const norm = (t: string) => {
    const parts = t.split("+").map((p) => p.trim().toLowerCase()).filter((p) => p !== "");
    const key = parts.pop() ?? "";
    return [...new Set(parts.map((p) => MODIFIER_NAMES[p] ?? p))].sort().join("+") + "|" + key;
  };
  return norm(a) === norm(b);
}

export const shortcutToast = (which: "capture" | "switch", combo: string, shown: string) =>
  combo === "" ? "Switch shortcut turned off" : `${which === "capture" ? "Capture" : "Switch"} shortcut is now ${shown}`;

// ---- wrapping long lines ----

export function readWrap(): boolean {
  return readKey(WRAP_KEY) !== "off";
}

/** Stores and applies the wrap preference; a failed write changes only this window. */
export function setWrap(on: boolean, root: HTMLElement | null = typeof document === "undefined" ? null : document.documentElement): void {
  writeKey(WRAP_KEY, on ? "on" : "off");
  root?.setAttribute("data-wrap", on ? "on" : "off");
}

// ---- your data ----

export function vaultFacts(v: VaultInfo): string {
  return [countNoun(v.contexts, "context"), countNoun(v.entries, "note"), countNoun(v.captures, "capture"), countNoun(v.checkpoints, "checkpoint"), countNoun(v.revisions, "saved version")].join(" · ");
}

export const NOT_SAVED = "This could not be saved on this device. It holds until the app is closed.";
