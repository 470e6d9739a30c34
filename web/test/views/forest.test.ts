import { describe, expect, it } from "vitest";
import { buildForest, cleanFilter, filterCode, forestFor, normaliseFilter, programFilter } from "../../src/views/stream/forest";
import type { StreamFilter } from "../../src/views/stream/types";
import { answers, entry } from "./fixtures";

const ids = (list: { id: string }[]) => list.map((e) => e.id);

describe("thread forest", () => {
  const q = entry("q", 10, { kind: "question" });
  const a2 = entry("a2", 30);
  const a1 = entry("a1", 20);
  const child = entry("k", 25, { parent_id: "q" });
  const underAnswer = entry("ka", 40, { parent_id: "a1" });
  const loose = entry("x", 5);

  it("puts answers under their question by time, children under their parent, and the rest at the top", () => {
    const f = buildForest([q, a2, a1, child, underAnswer, loose], [answers("a2", "q"), answers("a1", "q")]);
    expect(ids(f.roots)).toEqual(["x", "q"]);
    expect(ids(f.answers("q"))).toEqual(["a1", "a2"]);
    expect(ids(f.children("q"))).toEqual(["k"]);
    expect(ids(f.children("a1"))).toEqual(["ka"]);
    expect(f.below("q")).toBe(4);
    expect(f.answerOf("a1")).toBe("q");
  });

  it("shows both thoughts of a parent cycle, one of them as a root", () => {
    const f = buildForest([entry("m", 1, { parent_id: "n" }), entry("n", 2, { parent_id: "m" })], []);
    expect(f.roots).toHaveLength(1);
    const root = f.roots[0]!.id;
    expect(ids(f.children(root))).toEqual([root === "m" ? "n" : "m"]);
  });

  it("does not nest a flat window and ignores answer links to thoughts that are not loaded", () => {
    const f = buildForest([child, a1], [answers("a1", "q")], { flat: true });
    expect(ids(f.roots)).toEqual(["a1", "k"]);
  });

  it("changes a root's stamp when anything in its thread or links changes, and only then", () => {
    const base = [q, a1, child];
    const links = [answers("a1", "q")];
    const before = buildForest(base, links);
    const same = buildForest([{ ...q }, { ...a1 }, { ...child }], links);
    const childEdited = buildForest([q, a1, { ...child, rev: 2 }], links);
    const noteEdited = buildForest(base, [answers("a1", "q", "because")]);
    expect(same.stamp("q")).toBe(before.stamp("q"));
    expect(childEdited.stamp("q")).not.toBe(before.stamp("q"));
    expect(noteEdited.stamp("q")).not.toBe(before.stamp("q"));
  });

  describe("with a filter", () => {
    const openQ = entry("q1", 1, { kind: "question" });
    const plain = entry("p", 2);
    const actionBelow = entry("act", 3, { kind: "action", parent_id: "p" });
    const inNotebook = entry("nb", 4, { parent_id: "p", explorations: [{ id: "x", title: "X", notes: 1 }] });
    const sibling = entry("sib", 5, { parent_id: "p" });
    const moved = entry("mv", 6, { kind: "question", moved_to: "c2" });
    const all = [openQ, plain, actionBelow, inNotebook, sibling, moved];
    const cases: Array<[string, StreamFilter, string[]]> = [
      ["open questions, never a moved one", { questions: "open" }, ["q1"]],
      ["open actions at every level keep the tree that holds one", { actions: "open" }, ["p"]],
      ["open actions at the top level only", { actions: "open", levels: "top" }, []],
      ["files alone show no thoughts", { files: true }, []],
    ];
    it.each(cases)("%s", (_name, filter, expected) => {
      expect(ids(forestFor(all, [], filter, false).roots)).toEqual(expected);
    });

    it("keeps only the path to thoughts in notebooks and marks the thought that was pruned", () => {
      const f = forestFor(all, [], { notebooks: true }, false);
      expect(ids(f.roots)).toEqual(["p"]);
      expect(ids(f.children("p"))).toEqual(["nb"]);
      expect(f.pruned("p")).toBe(true);
      expect(f.matches("nb")).toBe(true);
    });

    it("never counts an answer as a stray thought", () => {
      const f = forestFor([openQ, entry("ans", 9)], [answers("ans", "q1")], { stray: "open" }, true);
      expect(ids(f.roots)).toEqual([]);
    });
  });
});

describe("filter records", () => {
  const codes: Array<[StreamFilter, string]> = [
    [{}, ""],
    [{ questions: "open", levels: "top" }, "q:open,top"],
    [{ files: true, levels: "top" }, "f"],
    [{ stray: "considered", notebooks: true, facts: true, insights: true, actions: "completed" }, "a:completed,i,fa,s:considered,n"],
  ];
  it.each(codes)("codes %j as %s", (f, code) => expect(filterCode(f)).toBe(code));

  it("keeps levels only with a kind part and never sends files", () => {
    expect(normaliseFilter({ notebooks: true, levels: "top" })).toEqual({ notebooks: true });
    expect(programFilter({ files: true })).toBeNull();
    expect(programFilter({ files: true, insights: true, levels: "top" })).toEqual({ insights: true, levels: "top" });
  });

  const zero = { questions_open: 0, questions_in_progress: 0, questions_answered: 0, actions_open: 0, actions_completed: 0, insights: 0, facts: 0, stray_open: 0, stray_considered: 0 };
  const cleaning: Array<[string, StreamFilter, Record<string, number>, Record<string, number>, StreamFilter]> = [
    ["no open questions at the top cleans to nothing", { questions: "open", levels: "top" }, { ...zero, questions_open: 2 }, zero, {}],
    ["counts are read at the filter's level", { questions: "open" }, { ...zero, questions_open: 1 }, zero, { questions: "open" }],
    ["a part with no count goes, the others stay", { actions: "open", facts: true }, { ...zero, facts: 3 }, zero, { facts: true }],
  ];
  it.each(cleaning)("%s", (_n, f, all, top, expected) => {
    expect(cleanFilter(f, { all, top, notebooks: 0, files: 0 })).toEqual(expected);
  });
});
