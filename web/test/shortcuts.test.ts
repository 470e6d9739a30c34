import { beforeEach, describe, expect, it, vi } from "vitest";
import { createKeyHandler, type KeyDeps, type KeyEventLike, type KeyTarget } from "../src/main/keys";
import { checkCombination, combination, createShortcutStore, readBindings, SHORTCUTS_KEY, type ShortcutId } from "../src/main/shortcuts";
import { MemoryStore, setStorageForTests } from "../src/shared/storage";

describe("checking a combination", () => {
  it.each<[ShortcutId, string, string | null]>([
    ["readerToggle", "R", "A shortcut that works everywhere needs Ctrl or Alt (or a function key), so it can never be taken for something you type."],
    ["readerToggle", "F2", null],
    ["nextThought", "Ctrl+K", "That is already used for switching context."],
    ["nextThought", "Shift+F6", "That is already used for cycling the panels."],
    ["undoDelete", "Ctrl+Z", null],
    ["nextThought", "Ctrl+Z", "That is already used for undoing."],
    ["nextThought", "Ctrl+Shift+Tab", "Tab cannot be a shortcut: it is needed for moving around and editing."],
    ["nextThought", "Escape", "Escape cannot be a shortcut: it is needed for moving around and editing."],
    ["nextThought", "", "Press a key."],
    ["nextThought", "Ctrl++", "That is already used for zooming in."],
    ["nextThought", "J", null],
  ])("%s ← %j", (id, combo, reason) => {
    expect(checkCombination(id, combo)).toBe(reason);
  });
});

describe("stored bindings", () => {
  let storage: MemoryStore;
  beforeEach(() => {
    storage = new MemoryStore();
    setStorageForTests(storage);
  });

  it("refuses another shortcut's key and removes a binding set back to its default", () => {
    const s = createShortcutStore(() => null);
    expect(s.set("addBelow", "D")).toBe("Already used for “Delete the thought”. Change that one first.");
    expect(s.set("undoDelete", "U")).toBeNull();
    expect(JSON.parse(storage.getItem(SHORTCUTS_KEY)!)).toEqual({ undoDelete: "U" });
    expect(s.set("undoDelete", "Ctrl+Z")).toBeNull();
    expect(storage.getItem(SHORTCUTS_KEY)).toBeNull();
  });

  it("reads colliding stored keys by dropping the first in table order", () => {
    expect(readBindings(JSON.stringify({ prevThought: "K", nextThought: "K" }))).toEqual({ nextThought: "K" });
    expect(readBindings(JSON.stringify({ readerToggle: "R", addBelow: 3, editThought: "Enter" }))).toEqual({});
    expect(readBindings("not json")).toEqual({});
    expect(readBindings(JSON.stringify({ readerToggle: "Alt+T" }))).toEqual({ readerToggle: "Alt+T" });
  });

  it.each([
    [{ key: "k", code: "KeyK", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+K"],
    [{ key: "ы", code: "KeyS", altKey: true }, "Alt+S"],
    [{ key: " ", code: "Space" }, "Space"],
    [{ key: "ArrowUp", code: "ArrowUp", ctrlKey: true }, "Ctrl+ArrowUp"],
    [{ key: "F5", code: "F5" }, "F5"],
    [{ key: "Shift", code: "ShiftLeft", shiftKey: true }, null],
  ])("combination of %o", (e, want) => {
    expect(combination({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...e })).toBe(want);
  });
});

function press(key: string, mods: Partial<KeyEventLike> = {}): KeyEventLike {
  const code = /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : /^[0-9]$/.test(key) ? `Digit${key}` : key;
  return {
    key,
    code,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    isComposing: false,
    defaultPrevented: false,
    preventDefault: vi.fn(),
    stopPropagation: vi.fn(),
    ...mods,
  };
}

function handler(over: { dialog?: boolean; target?: Partial<KeyTarget>; reader?: boolean; view?: string } = {}) {
  const store = createShortcutStore(() => null);
  const calls: string[] = [];
  const rec =
    (name: string) =>
    (...a: unknown[]) =>
      void calls.push([name, ...a.map(String)].join(" "));
  const deps: KeyDeps = {
    mac: false,
    view: () => (over.view ?? "working") as never,
    dialogOpen: () => over.dialog ?? false,
    target: () => ({ typing: false, inMenu: false, control: false, panel: "p1", ...over.target }),
    find: (c) => store.find(c),
    activePanel: () => ({ id: "p1", context: true, reader: over.reader ?? true }),
    zoomIn: rec("zoomIn"),
    zoomOut: rec("zoomOut"),
    zoomReset: rec("zoomReset"),
    cyclePanel: rec("cycle"),
    blurControls: () => undefined,
    toggleReader: rec("reader"),
    runReader: (p, id, r) => (calls.push(`run ${p} ${id} ${r}`), true),
    toggleContextList: rec("list"),
    closeActivePanel: rec("close"),
    reopenPanel: rec("reopen"),
    toggleMaximize: rec("max"),
    showBar: rec("bar"),
    showView: rec("view"),
    openSettings: rec("settings"),
  };
  return { handle: createKeyHandler(deps), calls };
}

describe("the window's key handler", () => {
  beforeEach(() => setStorageForTests(new MemoryStore()));

  it.each<[string, KeyEventLike, Parameters<typeof handler>[0], string[]]>([
    ["Ctrl+B with a dialog open does nothing", press("b", { ctrlKey: true }), { dialog: true }, []],
    ["Ctrl+K with a dialog open still opens the bar", press("k", { ctrlKey: true }), { dialog: true }, ["bar switch"]],
    ["Ctrl+N opens the bar for a new context", press("n", { ctrlKey: true }), {}, ["bar new"]],
    ["Ctrl+Shift+N is not a new context", press("N", { ctrlKey: true, shiftKey: true }), {}, []],
    ["Ctrl+S the checkpoint mode", press("s", { ctrlKey: true }), {}, ["bar checkpoint"]],
    ["Ctrl+3 shows Knowledge", press("3", { ctrlKey: true }), {}, ["view knowledge"]],
    ["Ctrl+W closes the panel", press("w", { ctrlKey: true }), {}, ["close"]],
    ["Ctrl+Shift+T reopens", press("T", { ctrlKey: true, shiftKey: true }), {}, ["reopen"]],
    ["Ctrl+Shift+M maximizes", press("M", { ctrlKey: true, shiftKey: true }), {}, ["max"]],
    ["Ctrl+= zooms in", press("=", { ctrlKey: true, code: "Equal" }), {}, ["zoomIn"]],
    ["Ctrl+Shift+- is no zoom", press("_", { ctrlKey: true, shiftKey: true, code: "Minus" }), {}, []],
    ["F6 cycles", press("F6"), {}, ["cycle 1"]],
    ["Shift+F6 cycles back", press("F6", { shiftKey: true }), {}, ["cycle -1"]],
    ["F6 in a dialog does nothing", press("F6"), { dialog: true }, []],
    ["Alt+R toggles Reader mode", press("r", { altKey: true }), { reader: false }, ["reader p1 true"]],
    ["ArrowDown in Reader mode moves", press("ArrowDown"), {}, ["run p1 nextThought false"]],
    ["ArrowDown in a text field is left to it", press("ArrowDown"), { target: { typing: true } }, []],
    ["ArrowDown without Reader mode is left alone", press("ArrowDown"), { reader: false }, []],
    ["a Reader key from the context list is left alone", press("d"), { target: { panel: null } }, []],
    ["Enter on a button is the button's", press("Enter"), { target: { control: true } }, []],
    ["Space from the page reaches the panel", press(" ", { code: "Space" }), { target: { panel: "page" } }, ["run p1 toggleBranch false"]],
    ["a held D is swallowed", press("d", { repeat: true }), {}, []],
    ["Ctrl+ArrowRight goes to the next panel", press("ArrowRight", { ctrlKey: true }), {}, ["cycle 1"]],
    ["Ctrl+ArrowRight while typing is left alone", press("ArrowRight", { ctrlKey: true }), { target: { typing: true } }, []],
    ["Reader keys are off outside Working", press("d"), { view: "inbox" }, []],
  ])("%s", (_name, e, over, want) => {
    const h = handler(over);
    h.handle(e);
    expect(h.calls).toEqual(want);
  });

  it("a held ArrowDown repeats", () => {
    const h = handler();
    h.handle(press("ArrowDown", { repeat: true }));
    expect(h.calls).toEqual(["run p1 nextThought true"]);
  });
});
