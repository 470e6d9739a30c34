import { describe, expect, it } from "vitest";
import type { ChangeEvent } from "../../src/shared/types";
import { topLevel } from "../../src/views/stream/forest";
import type { StreamWindow } from "../../src/views/stream/types";
import { concernsStream, mergePage, replaceThreads, spotInWindow, trimWindow, windowFromPage } from "../../src/views/stream/window";
import { answers, entry, page, roots } from "./fixtures";

const rootIds = (w: StreamWindow) => topLevel(w.entries, w.links).map((e) => e.id);

describe("paging a window", () => {
  it("keeps 300 roots and offers newer ones after three older pages on 250", () => {
    let w = windowFromPage(page(roots(750, 1000), { older: true }), false);
    for (let p = 0; p < 3; p++) {
      const first = 750 - 100 * (p + 1);
      w = mergePage(w, page(roots(first, first + 100), { older: first > 0 }), "older");
    }
    const ids = rootIds(w);
    expect(ids).toHaveLength(300);
    expect(ids[0]).toBe("r0450");
    expect(ids.at(-1)).toBe("r0749");
    expect(w.newer).toBe(true);
    expect(w.older).toBe(true);
  });

  it("drops the oldest when a newer page overflows, with the threads of the dropped roots", () => {
    const base = roots(0, 300);
    const kid = entry("kid", 1001, { parent_id: "r0000" });
    let w = windowFromPage(page([...base, kid], { newer: true }), false);
    w = mergePage(w, page(roots(300, 310)), "newer");
    expect(rootIds(w)[0]).toBe("r0010");
    expect(w.entries.some((e) => e.id === "kid")).toBe(false);
    expect(w.older).toBe(true);
    expect(w.newer).toBe(false);
  });

  it("keeps the objects of thoughts that did not change", () => {
    const w = windowFromPage(page(roots(0, 3)), false);
    const again = mergePage(w, page([{ ...w.entries[1]! }, { ...w.entries[2]!, rev: 2 }]), "newer");
    expect(again.entries[1]).toBe(w.entries[1]);
    expect(again.entries[2]).not.toBe(w.entries[2]);
  });

  it("trims nothing at or under the limit", () => {
    const w = windowFromPage(page(roots(0, 5)), false);
    expect(trimWindow(w, 5, "oldest")).toBe(w);
  });
});

describe("replacing threads", () => {
  const q = entry("q", 100, { kind: "question" });
  const other = entry("o", 200);
  const base = () => windowFromPage(page([q, entry("a", 150), other], { older: true, newer: true }), false);
  const withLink = () => ({ ...base(), links: [answers("a", "q")] });

  it("swaps the thread that holds a changed answer, with the reply's links", () => {
    const fresh = entry("a", 150, { rev: 2, body: "edited" });
    const next = replaceThreads(withLink(), ["a"], { threads: [{ root_id: "q", entries: [q, fresh] }], links: [answers("a", "q", "n")] });
    expect(next.entries.find((e) => e.id === "a")?.body).toBe("edited");
    expect(next.links.map((l) => l.link.note)).toEqual(["n"]);
    expect(rootIds(next)).toEqual(["q", "o"]);
  });

  it("drops a thread whose root was deleted", () => {
    const next = replaceThreads(withLink(), ["q"], { threads: [{ root_id: "q", entries: [] }], links: [] });
    expect(next.entries.map((e) => e.id)).toEqual(["o"]);
    expect(next.links).toEqual([]);
  });

  it("leaves out a returned thread whose root lies beyond the loaded range", () => {
    const far = entry("far", 999);
    const next = replaceThreads(withLink(), ["far"], { threads: [{ root_id: "far", entries: [far] }], links: [] });
    expect(next.entries.some((e) => e.id === "far")).toBe(false);
  });
});

describe("reading spots", () => {
  const w = windowFromPage(page(roots(10, 20), { older: true, newer: true }), false);
  const at = (i: number) => `${1000 + i * 10}:r${String(i).padStart(4, "0")}`;
  const cases: Array<[string, Parameters<typeof spotInWindow>[1], boolean]> = [
    ["no spot", null, true],
    ["at the end while newer exists", { key: "k", cursor: at(19), offset: 0, atEnd: true }, false],
    ["inside", { key: "k", cursor: at(12), offset: 0, atEnd: false }, true],
    ["before the first root", { key: "k", cursor: at(5), offset: 0, atEnd: false }, false],
    ["after the last root", { key: "k", cursor: at(25), offset: 0, atEnd: false }, false],
  ];
  it.each(cases)("%s", (_n, spot, inside) => expect(spotInWindow(w, spot)).toBe(inside));
});

describe("whether changes concern a cached stream", () => {
  const ev = (e: Partial<ChangeEvent>): ChangeEvent => ({ entity: "entry", op: "updated", id: "e", context_id: null, parent_id: null, ...e });
  const loaded = new Set(["mine"]);
  const cases: Array<[string, ChangeEvent[], boolean, boolean]> = [
    ["an overflow", [], true, true],
    ["a thought of the context", [ev({ context_id: "c" })], false, true],
    ["a loaded thought moved away", [ev({ id: "mine", context_id: "z" })], false, true],
    ["a thought elsewhere", [ev({ context_id: "z" })], false, false],
    ["a child context", [ev({ entity: "context", id: "k", parent_id: "c" })], false, true],
    ["a link without ends", [ev({ entity: "link", ends: [] })], false, true],
    ["a link far away", [ev({ entity: "link", ends: [{ entity: "entry", id: "q", context_id: "z" }] })], false, false],
    ["typing in a notebook note", [ev({ entity: "exploration_note", op: "updated", id: null })], false, false],
    ["a notebook linked to a loaded thought", [ev({ entity: "exploration_link", ends: [{ entity: "entry", id: "mine", context_id: "c" }] })], false, true],
  ];
  it.each(cases)("%s", (_n, events, overflow, expected) => expect(concernsStream(events, overflow, "c", loaded)).toBe(expected));
});
