import { describe, expect, it } from "vitest";
import { hiddenByFilter } from "../../src/views/stream/added-below";
import type { StreamFilter } from "../../src/views/stream/types";
import { entry } from "./fixtures";

const q = entry("q", 10, { kind: "question" });
const act = entry("a", 20, { kind: "action" });
const nb = entry("n", 30, { explorations: [{ id: "x1", title: "Notes" }] as never });

describe("a thought added beneath another, seen through the filter", () => {
  it.each<[string, StreamFilter | null, boolean, ReturnType<typeof entry>, string | null, boolean]>([
    ["no filter shows everything", null, false, entry("new", 99, { parent_id: "a" }), null, false],
    ["a plain thought under an open task, tasks filter", { actions: "open" }, true, entry("new", 99, { parent_id: "a" }), null, true],
    ["a task under a task, tasks filter", { actions: "open" }, true, entry("new", 99, { parent_id: "a", kind: "action" }), null, false],
    ["a question under a question, questions filter", { questions: "open" }, true, entry("new", 99, { parent_id: "q", kind: "question" }), null, false],
    ["a plain thought under a notebook thought, notebooks filter", { notebooks: true }, true, entry("new", 99, { parent_id: "n" }), null, true],
    ["the answer to the last open question, open questions filter", { questions: "open" }, true, entry("new", 99), "q", true],
    ["an answer shows with its now answered question", { questions: "answered" }, true, entry("new", 99), "q", false],
  ])("%s", (_n, filter, flat, added, answered, hidden) => {
    expect(hiddenByFilter({ entries: [q, act, nb], links: [], flat, filter }, added, answered)).toBe(hidden);
  });
});

describe("an answer under a filter whose last match it takes away", () => {
  const counts = (open: number) => ({ all: { questions_open: open }, top: { questions_open: open }, notebooks: 0, files: 0 });
  const q2 = entry("q2", 40, { kind: "question" });
  it.each<[string, number, boolean]>([
    ["the last open question answered: the filter is let go and everything shows", 1, false],
    ["another open question stays: the answer is hidden", 2, true],
  ])("%s", (_n, open, hidden) => {
    const stream = { entries: [q, q2], links: [], flat: true, filter: { questions: "open" } as StreamFilter, counts: counts(open) };
    expect(hiddenByFilter(stream, entry("new", 99), "q")).toBe(hidden);
  });
});
