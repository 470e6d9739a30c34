import { describe, expect, it } from "vitest";
import { recordGlobal, sameGlobal, shortcutToast, type RecordedKey } from "../../src/views/settings/logic";

const press = (key: string, code: string, mods: Partial<RecordedKey> = {}): RecordedKey => ({ key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe("recording a global shortcut", () => {
  it.each<[string, RecordedKey, ReturnType<typeof recordGlobal>]>([
    ["Shift+K", press("K", "KeyK", { shiftKey: true }), { kind: "combo", combo: "Shift+K" }],
    ["K alone keeps recording", press("k", "KeyK"), { kind: "ignore" }],
    ["a modifier alone keeps recording", press("Control", "ControlLeft", { ctrlKey: true }), { kind: "ignore" }],
    ["Ctrl+Cmd+Space in the order Ctrl, Alt, Shift, Super", press(" ", "Space", { ctrlKey: true, metaKey: true }), { kind: "combo", combo: "Ctrl+Super+Space" }],
    ["every modifier", press("J", "KeyJ", { ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }), { kind: "combo", combo: "Ctrl+Alt+Shift+Super+J" }],
    ["the letter, whatever the layout prints", press("ü", "KeyY", { altKey: true }), { kind: "combo", combo: "Alt+Y" }],
    ["a digit", press("!", "Digit1", { shiftKey: true, ctrlKey: true }), { kind: "combo", combo: "Ctrl+Shift+1" }],
    ["a function key", press("F13", "F13", { altKey: true }), { kind: "combo", combo: "Alt+F13" }],
    ["a named key", press(".", "Period", { ctrlKey: true }), { kind: "combo", combo: "Ctrl+Period" }],
    ["Backquote", press("`", "Backquote", { metaKey: true }), { kind: "combo", combo: "Super+Backquote" }],
    ["a key that cannot be one keeps recording", press("ArrowUp", "ArrowUp", { ctrlKey: true }), { kind: "ignore" }],
    ["Escape cancels", press("Escape", "Escape", { ctrlKey: true }), { kind: "cancel" }],
  ])("%s", (_, e, want) => expect(recordGlobal(e)).toEqual(want));

  it.each([
    [shortcutToast("capture", "Ctrl+Shift+K", "Ctrl+Shift+K"), "Capture shortcut is now Ctrl+Shift+K"],
    [shortcutToast("switch", "Alt+J", "Alt+J"), "Switch shortcut is now Alt+J"],
    [shortcutToast("switch", "", ""), "Switch shortcut turned off"],
  ])("%s", (got, want) => expect(got).toBe(want));
});

describe("whether a shortcut is its default", () => {
  it.each([
    ["Cmd+Shift+Space", "Super+Shift+Space", true],
    ["Cmd+Shift+J", "shift + super + j", true],
    ["Cmd+Shift+J", "Ctrl+Shift+J", false],
    ["Cmd+Shift+J", "", false],
    ["Control+K", "Ctrl+K", true],
  ])("%s and %s", (a, b, same) => expect(sameGlobal(a, b)).toBe(same));
});
