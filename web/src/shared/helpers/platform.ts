// The platform as the page sees it, and how shortcuts are written for it.

export interface PlatformText {
  platform?: string;
  userAgent?: string;
}

function text(p?: PlatformText): string {
  const nav = p ?? (typeof navigator === "undefined" ? {} : navigator);
  return `${nav.platform ?? ""} ${nav.userAgent ?? ""}`.toLowerCase();
}

export const isMac = (p?: PlatformText) => /mac|iphone|ipad/.test(text(p));
export const isWindows = (p?: PlatformText) => /windows|win32|win64/.test(text(p));

/** The program's defaults, as it stores them; shown through showGlobalShortcut. */
export function defaultGlobalShortcuts(_mac?: boolean): { capture: string; switch: string } {
  return { capture: "Cmd+Shift+Space", switch: "Cmd+Shift+J" };
}

const MAC_GLOBAL: Record<string, string> = {
  ctrl: "⌃",
  control: "⌃",
  alt: "⌥",
  option: "⌥",
  shift: "⇧",
  super: "⌘",
  cmd: "⌘",
  command: "⌘",
  meta: "⌘",
  cmdorctrl: "⌘",
  commandorcontrol: "⌘",
};

// Elsewhere the program binds Cmd (Command, Meta, Win) to the Super key and CmdOrCtrl to Ctrl,
// so that is what the user is shown: the keys that really work here.
const OTHER_GLOBAL: Record<string, string> = {
  cmd: "Super",
  command: "Super",
  meta: "Super",
  win: "Super",
  super: "Super",
  control: "Ctrl",
  cmdorctrl: "Ctrl",
  commandorcontrol: "Ctrl",
  cmdorcontrol: "Ctrl",
  commandorctrl: "Ctrl",
};

/** A global shortcut as stored by the program ("Cmd+Shift+Space"), as the user reads it. */
export function showGlobalShortcut(shortcut: string, mac: boolean): string {
  const parts = shortcut.split("+").filter((p) => p !== "");
  if (!mac) return parts.map((p) => OTHER_GLOBAL[p.toLowerCase()] ?? p).join("+");
  return parts.map((p) => MAC_GLOBAL[p.toLowerCase()] ?? p).join("");
}

const KEY_GLYPHS: Record<string, string> = {
  arrowup: "↑",
  up: "↑",
  arrowdown: "↓",
  down: "↓",
  arrowleft: "←",
  left: "←",
  arrowright: "→",
  right: "→",
  escape: "Esc",
  esc: "Esc",
};

const MAC_IN_APP: Record<string, string> = { ctrl: "⌘", shift: "⇧", alt: "⌥" };

/** An in-app shortcut, written with Ctrl for the command key on a Mac. */
export function showInAppShortcut(shortcut: string, mac: boolean): string {
  const parts = shortcut.split("+").filter((p) => p !== "");
  const shown = parts.map((p) => KEY_GLYPHS[p.toLowerCase()] ?? (mac ? (MAC_IN_APP[p.toLowerCase()] ?? p) : p));
  return shown.join(mac ? "" : "+");
}

export const statusAreaWord = (mac: boolean) => (mac ? "menu bar" : "tray");
