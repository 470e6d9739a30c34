import { describe, expect, it } from "vitest";
import { aidFor, apply, type Edit, type TextState } from "../../src/views/notebook/aids";

// "|" marks the caret, "⟦" and "⟧" the selection.
function parse(marked: string): TextState {
  const caret = marked.indexOf("|");
  if (caret >= 0) return { text: marked.replace("|", ""), start: caret, end: caret };
  const start = marked.indexOf("⟦");
  const end = marked.indexOf("⟧") - 1;
  return { text: marked.replace("⟦", "").replace("⟧", ""), start, end };
}

function show(s: TextState): string {
  if (s.start === s.end) return s.text.slice(0, s.start) + "|" + s.text.slice(s.start);
  return s.text.slice(0, s.start) + "⟦" + s.text.slice(s.start, s.end) + "⟧" + s.text.slice(s.end);
}

type Key = "Ctrl+B" | "Ctrl+I" | "Enter" | "Tab" | "Shift+Tab" | "Ctrl+Enter";
const KEYS: Record<Key, Parameters<typeof aidFor>[0]> = {
  "Ctrl+B": { key: "b", ctrl: true, meta: false, alt: false, shift: false, composing: false },
  "Ctrl+I": { key: "i", ctrl: true, meta: false, alt: false, shift: false, composing: false },
  Enter: { key: "Enter", ctrl: false, meta: false, alt: false, shift: false, composing: false },
  Tab: { key: "Tab", ctrl: false, meta: false, alt: false, shift: false, composing: false },
  "Shift+Tab": { key: "Tab", ctrl: false, meta: false, alt: false, shift: true, composing: false },
  "Ctrl+Enter": { key: "Enter", ctrl: true, meta: false, alt: false, shift: false, composing: false },
};

/** Undo puts the replaced range back: one step, the text exactly as it was. */
function undo(after: TextState, before: TextState, e: Edit): string {
  return after.text.slice(0, e.from) + before.text.slice(e.from, e.to) + after.text.slice(e.from + e.insert.length);
}

describe("the note editor's writing aids", () => {
  it.each<[Key, string, string | null]>([
    // Bold and italic
    ["Ctrl+B", "say ⟦hello⟧ now", "say **⟦hello⟧** now"],
    ["Ctrl+B", "say ⟦ hello ⟧ now", "say  **⟦hello⟧**  now"],
    ["Ctrl+B", "say **⟦hello⟧** now", "say ⟦hello⟧ now"],
    ["Ctrl+B", "say ⟦**hello**⟧ now", "say ⟦hello⟧ now"],
    ["Ctrl+B", "say | now", "say **|** now"],
    ["Ctrl+I", "an ⟦idea⟧", "an _⟦idea⟧_"],
    ["Ctrl+I", "an _⟦idea⟧_", "an ⟦idea⟧"],
    // Enter on lists
    ["Enter", "- milk|", "- milk\n- |"],
    ["Enter", "  * eggs|", "  * eggs\n  * |"],
    ["Enter", "3) third|", "3) third\n4) |"],
    ["Enter", "9.  ninth|", "9.  ninth\n10.  |"],
    ["Enter", "- [x] done|", "- [x] done\n- [ ] |"],
    ["Enter", "a\n  - |", "a\n- |"],
    ["Enter", "a\n- |\nb", "a\n|\nb"],
    ["Enter", "  1. |", "  |"],
    ["Enter", "-| milk", null],
    ["Enter", "```\n- in code|", null],
    ["Enter", "```\ncode\n```\n- after|", "```\ncode\n```\n- after\n- |"],
    ["Enter", "plain|", null],
    ["Enter", "⟦- milk⟧", null],
    // Enter on quotes
    ["Enter", "> said|", "> said\n> |"],
    ["Enter", ">> deep|", ">> deep\n>> |"],
    ["Enter", ">said|", ">said\n> |"],
    ["Enter", "x\n> |", "x\n|"],
    // Tab and Shift+Tab
    ["Tab", "- a|", "  - a|"],
    ["Tab", "1. a|", "   1. a|"],
    ["Tab", "⟦- a\ntext\n* b⟧", "⟦  - a\ntext\n  * b⟧"],
    ["Shift+Tab", "   1. a|", "1. a|"],
    ["Shift+Tab", " - a|", "- a|"],
    ["Shift+Tab", "- a|", null],
    ["Tab", "plain|", null],
    ["Tab", "~~~\nx = 1|", "~~~\n  x = 1|"],
    ["Shift+Tab", "```\n   x|", "```\n x|"],
    // Task boxes
    ["Ctrl+Enter", "⟦- [ ] open\n- [x] done⟧", "⟦- [x] open\n- [x] done⟧"],
    ["Ctrl+Enter", "⟦- [x] one\n- [X] two⟧", "⟦- [ ] one\n- [ ] two⟧"],
    ["Ctrl+Enter", "- item|", "- [ ] item|"],
    ["Ctrl+Enter", "  words|", "  - [ ] words|"],
    ["Ctrl+Enter", "⟦a\n\nb⟧", "⟦- [ ] a\n\n- [ ] b⟧"],
    ["Ctrl+Enter", "```\nx|", null],
  ])("%s on %j gives %j, and one undo brings it back", (key, before, after) => {
    const s = parse(before);
    const e = aidFor(KEYS[key], s);
    if (after === null) {
      expect(e).toBeNull();
      return;
    }
    expect(e).not.toBeNull();
    const out = apply(s, e!);
    expect(show(out)).toBe(after);
    expect(undo(out, s, e!)).toBe(s.text);
  });

  it("does nothing while an input method composes, nor for other keys and modifiers", () => {
    const s = parse("- item|");
    expect(aidFor({ ...KEYS.Enter, composing: true }, s)).toBeNull();
    expect(aidFor({ ...KEYS["Ctrl+B"], shift: true }, s)).toBeNull();
    expect(aidFor({ ...KEYS["Ctrl+B"], alt: true }, s)).toBeNull();
    expect(aidFor({ ...KEYS.Enter, shift: true }, s)).toBeNull();
    expect(aidFor({ ...KEYS["Ctrl+B"], ctrl: false, meta: true }, parse("⟦x⟧"))).not.toBeNull();
  });
});
