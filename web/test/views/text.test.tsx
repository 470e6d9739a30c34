import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { foldedSource, FOLD_CHARS, isMarkdown, plainParts, safeUrl } from "../../src/views/text/form";
import { alignToSource, piecesOf } from "../../src/views/text/pieces";
import { TextView } from "../../src/views/text/TextView";
import type { Highlight } from "../../src/shared/helpers/highlights";

describe("plain or Markdown", () => {
  it.each([
    ["An ordinary line of prose.", false],
    ["- a list item", true],
    ["-not a list", false],
    ["# Heading", true],
    ["#hashtag", false],
    ["1. first", true],
    ["2024. a year", true],
    ["v2.0 is out", false],
    ["```\ncode\n```", true],
    ["---", true],
    ["| a | b |", true],
    ["some **bold** text", true],
    ["a * b * c", false],
    ["snake_case_name", false],
    ["an _emphasis_ here", true],
    ["use `code` here", true],
    ["~one~ tilde", false],
    ["~~struck~~", true],
    ["see [docs](https://x.org)", true],
    ["mail <mailto:a@b.c>", true],
    ["Two lines:\nsecond line", false],
    ["<b>bold?</b>", false],
  ])("%j → %s", (text, md) => {
    expect(isMarkdown(text)).toBe(md);
  });
});

describe("links", () => {
  it.each([
    ["https://example.org/a", "https://example.org/a"],
    ["http://example.org", "http://example.org/"],
    ["mailto:me@example.org", "mailto:me@example.org"],
    ["javascript:alert(1)", null],
    ["https://user:pw@example.org", null],
    ["file:///etc/passwd", null],
    ["data:text/html,x", null],
  ])("%s", (url, want) => {
    expect(safeUrl(url)).toBe(want);
  });

  it("plain text is cut at web addresses with exact offsets", () => {
    const parts = plainParts("see https://a.org/x) and more");
    expect(parts.map((p) => [p.text, p.offset, p.url])).toEqual([
      ["see ", 0, null],
      ["https://a.org/x", 4, "https://a.org/x"],
      [") and more", 19, null],
    ]);
  });
});

describe("pieces", () => {
  it("maps rendered characters back to the source across escapes and indentation", () => {
    expect(alignToSource("a*b", "a\\*b", 10)).toEqual([10, 12, 13]);
    const segs = piecesOf("one\ntwo", "one\n  two", 0, 9);
    expect(segs).toEqual([
      { offset: 0, length: 3, exact: true, text: "one" },
      { br: true, offset: 3 },
      { offset: 6, length: 3, exact: true, text: "two" },
    ]);
  });
});

describe("folding", () => {
  it("draws a bounded part of a huge text, cut at a line end and never inside a surrogate pair", () => {
    const huge = "x".repeat(1_000_000);
    expect(foldedSource(huge)!.length).toBeLessThanOrEqual(FOLD_CHARS);
    const emoji = "😀".repeat(FOLD_CHARS);
    const cut = foldedSource(emoji)!;
    expect(cut.length % 2).toBe(0);
    const lines = Array.from({ length: 100 }, (_, i) => `line ${i}`).join("\n");
    expect(foldedSource(lines)!.split("\n")).toHaveLength(24);
    expect(foldedSource("short")).toBeNull();
  });
});

const hl = (start: number, end: number, color = "yellow", id = "h1"): Highlight => ({ id, start, end, color, resolved: true, created_at: 1 });
const render = (text: string, highlights: Highlight[] = []) => renderToStaticMarkup(<TextView text={text} entryId="e" highlights={highlights} />);

describe("the text view", () => {
  it.each([
    ["raw HTML is text", "a <b>bold?</b> <script>x()</script>", ["&lt;b&gt;bold?&lt;/b&gt;", "&lt;script&gt;"], ["<b>", "<script"]],
    ["raw HTML inside Markdown is text", "- <i>x</i> item", ["&lt;i&gt;x&lt;/i&gt;"], ["<i>"]],
    ["a single tilde is literal, two strike through", "~a~ and ~~b~~ *c*", ["~a~", "<del>"], []],
    ["indentation never makes code", "# T\n\n    indented", ["indented"], ["<pre"]],
    ["headings are smaller in a thought", "# One\n## Two\n### Three", ["<h4>", "<h5>", "<h6>"], ["<h1>", "<h2>", "<h3>"]],
    ["images are never loaded", "![x](https://a.org/i.png) ![y](javascript:1)", ["Image: x", "y"], ["<img"]],
    ["unsafe links show their text only", "[go](javascript:alert(1)) [ok](https://a.org)", ["<span>", "href=\"https://a.org/\""], ["javascript:"]],
    ["line breaks in a paragraph are kept", "**a**\nb", ["<br"], []],
    ["a known fence language is coloured", "```js\nconst x = 1;\n```", ["hljs-keyword"], []],
    ["an unknown one is not guessed", "```\nconst x = 1;\n```", ["const x = 1;"], ["hljs-"]],
  ])("%s", (_name, text, has, hasNot) => {
    const html = render(text);
    for (const h of has) expect(html).toContain(h);
    for (const h of hasNot) expect(html).not.toContain(h);
  });

  it("a plain thought keeps its line breaks and direction follows the text", () => {
    const html = render("Two lines:\nsecond line");
    expect(html).toContain('class="qm-plain"');
    expect(html).toContain('dir="auto"');
    expect(html).toContain("Two lines:\nsecond line");
  });

  it("a highlight lands on the same characters in plain text and across Markdown syntax and emoji", () => {
    const plain = render("a 😀 word here", [hl(5, 9)]);
    expect(plain).toMatch(/<mark[^>]*data-hs="5"[^>]*>word<\/mark>/);
    const md = render("**😀 bold** word", [hl(5, 9)]);
    expect(md).toMatch(/<mark[^>]*>bold<\/mark>/);
    const overlap = render("abcdef", [hl(0, 4, "yellow", "a"), { ...hl(2, 6, "blue", "b"), created_at: 2 }]);
    expect(overlap).toMatch(/qm-hl-yellow[^>]*>ab<\/mark><mark class="qm-hl qm-hl-blue"[^>]*>cdef/);
  });

  it("code blocks are never highlighted", () => {
    const html = render("```\nsecret\n```", [hl(4, 10)]);
    expect(html).not.toContain("<mark");
  });
});
