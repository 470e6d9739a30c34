// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { highlightOffer, toolbarPlace } from "../../src/views/text/selection";
import { TextView } from "../../src/views/text/TextView";
import type { Highlight } from "../../src/shared/helpers/highlights";

const hl = (id: string, start: number, end: number): Highlight => ({ id, start, end, color: "yellow", resolved: true, created_at: 1 });

function show(thoughts: Array<{ id: string; text: string; highlights?: Highlight[] }>): void {
  document.body.innerHTML = thoughts.map((t) => renderToStaticMarkup(<TextView text={t.text} entryId={t.id} highlights={t.highlights ?? []} />)).join("");
}

/** The text node and offset where the n-th occurrence of `needle` starts (plus `shift`) in a thought. */
function at(entry: string, needle: string, shift = 0): [Node, number] {
  const root = document.querySelector(`[data-entry-text="${entry}"]`)!;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const i = n.textContent!.indexOf(needle);
    if (i >= 0) return [n, i + shift];
  }
  throw new Error(`no ${needle}`);
}

function select(from: [Node, number], to: [Node, number]): Selection {
  const r = document.createRange();
  r.setStart(...from);
  r.setEnd(...to);
  const sel = document.getSelection()!;
  sel.removeAllRanges();
  sel.addRange(r);
  return sel;
}

const word = (entry: string, w: string) => select(at(entry, w), at(entry, w, w.length));

beforeEach(() => {
  document.body.innerHTML = "";
  // The page lays nothing out here; the toolbar's placing is checked on its own below.
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
});

describe("a selection in a thought's text", () => {
  it.each<[string, string, string, number, number]>([
    ["plain text, over a link", "see https://a.io now", "https://a.io", 4, 16],
    ["Markdown, after bold syntax", "**bold** and word", "word", 13, 17],
    ["Markdown, inside the bold", "**bold** and word", "old", 3, 6],
    ["after an emoji (two UTF-16 units)", "😀 smile", "smile", 3, 8],
    ["a list item", "- first\n- second", "second", 10, 16],
  ])("%s maps to body offsets", (_what, text, selected, start, end) => {
    show([{ id: "e", text }]);
    expect(highlightOffer(word("e", selected))).toMatchObject({ entryId: "e", start, end, touched: [] });
  });

  it("offers nothing across two thoughts, in code, or over code", () => {
    show([
      { id: "a", text: "first thought" },
      { id: "b", text: "second thought" },
      { id: "c", text: "text before\n\n```\ncode here\n```\n\ntext after" },
    ]);
    expect(highlightOffer(select(at("a", "thought"), at("b", "second", 3)))).toBeNull();
    expect(highlightOffer(word("c", "code"))).toBeNull();
    expect(highlightOffer(select(at("c", "before"), at("c", "after", 2)))).toBeNull();
    expect(highlightOffer(word("c", "after"))).toMatchObject({ entryId: "c" });
  });

  it("a caret in a highlight offers that highlight; a range touching highlights names them for Remove", () => {
    show([{ id: "e", text: "one two three", highlights: [hl("h1", 4, 7), hl("h2", 8, 13)] }]);
    const caret = at("e", "two", 1);
    expect(highlightOffer(select(caret, caret))).toMatchObject({ start: 4, end: 7, touched: ["h1"] });
    expect(highlightOffer(select(at("e", "one"), at("e", "three", 2)))).toMatchObject({ start: 0, end: 10, touched: ["h1", "h2"] });
    const plain = at("e", "one", 1);
    expect(highlightOffer(select(plain, plain))).toBeNull();
  });
});

describe("where the toolbar goes", () => {
  it.each<[string, { top: number; bottom: number; left: number; right: number }, number, { left: number; top: number }]>([
    ["above, centred", { top: 300, bottom: 320, left: 400, right: 500 }, 1200, { left: 352, top: 260 }],
    ["below near the window's top", { top: 40, bottom: 60, left: 400, right: 500 }, 1200, { left: 352, top: 68 }],
    ["kept 8 px inside on the left", { top: 300, bottom: 320, left: 0, right: 20 }, 1200, { left: 8, top: 260 }],
    ["kept 8 px inside on the right", { top: 300, bottom: 320, left: 1180, right: 1200 }, 1200, { left: 996, top: 260 }],
  ])("%s", (_what, rect, width, want) => expect(toolbarPlace(rect, width)).toEqual(want));
});
