import { describe, expect, it } from "vitest";
import { chipText, fitChips, shownChips, withPart, type Counts } from "../../src/views/filter/chips";
import type { FilterCounts } from "../../src/views/stream/types";

const zero: FilterCounts = {
  questions_open: 0,
  questions_in_progress: 0,
  questions_answered: 0,
  actions_open: 0,
  actions_completed: 0,
  insights: 0,
  facts: 0,
  stray_open: 0,
  stray_considered: 0,
};
const counts = (all: Partial<FilterCounts>, top: Partial<FilterCounts> = all, files = 0): Counts => ({ all: { ...zero, ...all }, top: { ...zero, ...top }, files });

describe("filter chips", () => {
  it("show only what has something to show, in chip order", () => {
    expect(shownChips({}, counts({ stray_open: 2, facts: 1 }, {}, 1))).toEqual(["files", "facts", "stray"]);
    expect(shownChips({ questions: "open" }, counts({}))).toEqual(["questions"]);
  });

  it.each([
    [{}, counts({ questions_open: 1, questions_in_progress: 1 }), "questions", "2 open questions"],
    [{}, counts({ questions_answered: 3 }), "questions", "Questions"],
    [{ questions: "answered" as const }, counts({ questions_answered: 3 }), "questions", "Questions · Answered"],
    [{}, counts({ actions_open: 1 }), "actions", "1 to do"],
    [{}, counts({ stray_open: 1 }), "stray", "1 stray thought"],
    [{ stray: "considered" as const }, counts({ stray_considered: 2 }), "stray", "Stray · Addressed"],
    [{}, counts({}, {}, 2), "files", "2 files"],
    [{ insights: true as const, levels: "top" as const }, counts({ insights: 5 }, { insights: 2 }), "insights", "2 insights"],
  ])("%o reads", (f, c, chip, text) => {
    expect(chipText(chip as never, f, c).text).toBe(text);
  });

  it("levels go with the last kind filter", () => {
    expect(withPart({ files: true, levels: "top" }, "files", true)).toEqual({ files: true });
    expect(withPart({ facts: true, levels: "top" }, "facts", null)).toEqual({});
  });

  it.each([
    // Everything fits.
    [300, [50, 50, 50], 40, null, null, 3],
    // Not all fit: chips are taken after the More chip's width while they still fit.
    [150, [50, 50, 50], 40, null, null, 2],
    [140, [50, 50, 50], 40, null, null, 1],
    [158, [50, 50, 50], 40, null, null, 3],
    // The clear button and the levels chip take their room first.
    [300, [50, 50, 50], 40, 80, 60, 2],
  ])("a %s px bar holds %o chips", (w, chips, more, clear, levels, n) => {
    expect(fitChips(w, chips, more, clear, levels)).toBe(n);
  });
});
