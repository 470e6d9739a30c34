// The main window's one key handler: zoom, the rebindable shortcuts, and the fixed keys of the
// views, the capture bar's modes and the panels.

import { combination, type KeyPress, type ReaderShortcut, type ShortcutDef } from "./shortcuts";
import type { MainView } from "./ui-store";

export interface KeyTarget {
  /** Whether the focus is in a text field or an editable element (or inside one). */
  typing: boolean;
  /** Whether it is inside a menu, list box, dialog, combo box or popped-up menu. */
  inMenu: boolean;
  /** A button, link or disclosure, which keeps Enter and Space for itself. */
  control: boolean;
  /** The panel whose view holds it; "dock" outside any panel's view but in the dock; "page" for the page itself; null elsewhere. */
  panel: string | "dock" | "page" | null;
}

export interface KeyEventLike extends KeyPress {
  repeat: boolean;
  isComposing: boolean;
  defaultPrevented: boolean;
  preventDefault(): void;
  stopPropagation(): void;
}

export interface KeyDeps {
  mac: boolean;
  view(): MainView;
  dialogOpen(): boolean;
  target(): KeyTarget;
  find(combo: string): ShortcutDef | undefined;
  activePanel(): { id: string; context: boolean; reader: boolean } | null;
  zoomIn(): void;
  zoomOut(): void;
  zoomReset(): void;
  cyclePanel(delta: number): void;
  blurControls(): void;
  toggleReader(panel: string, on: boolean): void;
  runReader(panel: string, id: ReaderShortcut, repeat: boolean): boolean;
  toggleContextList(): void;
  closeActivePanel(): void;
  reopenPanel(): void;
  toggleMaximize(): void;
  showBar(mode: "switch" | "new" | "checkpoint"): void;
  showView(v: MainView): void;
  openSettings(): void;
}

const ZOOM_IN = new Set(["+", "="]);
const VIEWS: MainView[] = ["working", "inbox", "knowledge", "archive"];

/** Handles one key press; answers whether it did. */
export function createKeyHandler(d: KeyDeps) {
  function zoom(e: KeyEventLike): boolean {
    const ctrl = e.ctrlKey || (d.mac && e.metaKey);
    if (!ctrl || e.altKey) return false;
    const code = e.code ?? "";
    if (ZOOM_IN.has(e.key) || code === "NumpadAdd" || code === "Equal") {
      d.zoomIn();
      return true;
    }
    if (e.shiftKey) return false;
    if (e.key === "-" || code === "NumpadSubtract" || code === "Minus") {
      d.zoomOut();
      return true;
    }
    if (e.key === "0" || code === "Digit0" || code === "Numpad0") {
      d.zoomReset();
      return true;
    }
    return false;
  }

  function rebindable(e: KeyEventLike): boolean {
    if (e.defaultPrevented || e.isComposing) return false;
    const combo = combination(e, d.mac);
    if (!combo) return false;
    const s = d.find(combo);
    if (!s || d.dialogOpen() || d.view() !== "working") return false;
    const t = d.target();
    if (s.id === "prevPanel" || s.id === "nextPanel") {
      if (t.typing || t.inMenu) return false;
      d.cyclePanel(s.id === "nextPanel" ? 1 : -1);
      d.blurControls();
      return true;
    }
    const active = d.activePanel();
    if (!active || !active.context) return false;
    if (s.id === "readerToggle") {
      if (t.inMenu) return false;
      if (!e.repeat) d.toggleReader(active.id, !active.reader);
      return true;
    }
    if (t.typing || t.inMenu || !active.reader) return false;
    if (t.panel !== active.id && t.panel !== "dock" && t.panel !== "page") return false;
    if ((combo === "Enter" || combo === "Space") && t.control) return false;
    const id = s.id as ReaderShortcut;
    if (e.repeat && id !== "prevThought" && id !== "nextThought") return true;
    return d.runReader(active.id, id, e.repeat);
  }

  function fixed(e: KeyEventLike): boolean {
    const cmd = d.mac && e.metaKey;
    if (e.key === "F6" && !e.ctrlKey && !e.altKey && !cmd) {
      if (d.dialogOpen() || d.view() !== "working") return false;
      d.cyclePanel(e.shiftKey ? -1 : 1);
      return true;
    }
    const ctrl = e.ctrlKey || cmd;
    if (!ctrl || e.altKey) return false;
    const code = e.code ?? "";
    const letter = /^Key[A-Z]$/.test(code) ? code.slice(3) : e.key.toUpperCase();
    if (!d.dialogOpen()) {
      if (letter === "B" && !e.shiftKey) return d.toggleContextList(), true;
      if (letter === "W" && !e.shiftKey && d.view() === "working") return d.closeActivePanel(), true;
      if (letter === "T" && e.shiftKey) return d.reopenPanel(), true;
      if (letter === "M" && e.shiftKey && d.view() === "working") return d.toggleMaximize(), true;
    }
    if (e.shiftKey) return false;
    if (letter === "K") return d.showBar("switch"), true;
    if (letter === "N") return d.showBar("new"), true;
    if (letter === "S") return d.showBar("checkpoint"), true;
    const digit = /^Digit[1-4]$/.test(code) ? Number(code.slice(5)) : /^[1-4]$/.test(e.key) ? Number(e.key) : 0;
    if (digit) return d.showView(VIEWS[digit - 1]!), true;
    if (e.key === "," || code === "Comma") return d.openSettings(), true;
    return false;
  }

  return (e: KeyEventLike): boolean => {
    let handled = zoom(e) || rebindable(e);
    if (!handled) handled = fixed(e);
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
    return handled;
  };
}

const TEXT_INPUT_TYPES_NOT = new Set(["checkbox", "radio", "button", "submit", "reset", "image", "file", "range", "color"]);

/** Where a key press comes from, read off the DOM. */
export function keyTarget(el: Element | null): KeyTarget {
  const h = el instanceof HTMLElement ? el : null;
  const typing =
    !!h &&
    (h.isContentEditable ||
      !!h.closest("textarea, select, [contenteditable=''], [contenteditable='true'], [role=textbox]") ||
      (h.tagName === "INPUT" && !TEXT_INPUT_TYPES_NOT.has((h as HTMLInputElement).type)));
  const inMenu = !!h?.closest("[role=menu], [role=menubar], [role=listbox], [role=dialog], [role=alertdialog], [role=combobox], [data-popped]");
  const control = !!h?.closest("button, a[href], summary, [role=button], [role=link]");
  let panel: KeyTarget["panel"] = null;
  if (!h || h === document.body || h === document.documentElement) panel = "page";
  else {
    const p = h.closest<HTMLElement>("[data-panel]");
    if (p?.dataset.panel) panel = p.dataset.panel;
    else if (h.closest(".qm-dock")) panel = "dock";
  }
  return { typing, inMenu, control, panel };
}
