import { describe, expect, it } from "vitest";
import { CommandError } from "../../src/shared/command-error";
import { anchorShift, autoscrollStep, indentOf, moveDestinations, parentLine, starFor, voiceLength } from "../../src/views/inbox/logic";
import { createEdits, createInboxStore, createStepGuard } from "../../src/views/inbox/store";
import { buildTree, treeOrder, type Step, type TaskView } from "../../src/views/inbox/tree";

const task = (id: string, position: number, o: { parent?: string; text?: string; priority?: boolean } = {}): TaskView => ({
  capture: { id, text: o.text ?? id, parent_id: o.parent ?? null, position, done_at: null, in_progress: false, priority: !!o.priority },
});

describe("the Inbox's small rules", () => {
  it.each<[number, string]>([
    [0, "0:00"],
    [499, "0:00"],
    [500, "0:01"],
    [59_600, "1:00"],
    [125_000, "2:05"],
  ])("a recording of %d ms reads %s", (ms, text) => expect(voiceLength(ms)).toBe(text));

  it("indents 22 px a level from 4 px and stops at 8 levels; cuts a parent's first line at 60", () => {
    expect([0, 1, 8, 12].map(indentOf)).toEqual([4, 26, 180, 180]);
    expect(parentLine("  " + "y".repeat(70) + "\nsecond")).toBe("y".repeat(60));
  });

  it("stars a mixed selection and unstars one that is all starred", () => {
    const t = buildTree([task("a", 1, { priority: true }), task("b", 2)]);
    const [a, b] = [t.byId.get("a")!, t.byId.get("b")!];
    expect(starFor([a, b])).toBe(true);
    expect(starFor([a])).toBe(false);
  });

  // A list 300 px high from y=100: the band is 56 px at each edge.
  it.each<[number, number]>([
    [250, 0],
    [156, 0],
    [155, -2],
    [128, -8],
    [100, -16],
    [40, -16],
    [343, 0],
    [372, 8],
    [400, 16],
  ])("a pointer at y=%d scrolls the list by %d px a frame", (y, step) => expect(autoscrollStep(y, 100, 300)).toBe(step));

  it("narrows the band to a third of a short list", () => {
    expect(autoscrollStep(120, 100, 90)).toBe(-5);
    expect(autoscrollStep(131, 100, 90)).toBe(0);
  });
});

describe("keeping the rows in view where they were", () => {
  const seen = [
    { id: "a", offset: 0 },
    { id: "b", offset: 30 },
    { id: "c", offset: 60 },
    { id: "d", offset: 90 },
  ];
  it.each<[string, Array<[string, number]>, number]>([
    ["a row added above pushes everything down", [["a", 30], ["b", 60], ["c", 90], ["d", 120]], 30],
    ["nothing moved", [["a", 0], ["b", 30], ["c", 60], ["d", 90]], 0],
    ["a move of one pixel is left alone", [["a", 1], ["b", 31], ["c", 61], ["d", 91]], 0],
    ["the first row jumped past the others: the next row anchors", [["a", 200], ["b", 10], ["c", 40], ["d", 70]], -20],
    ["the first seen row is gone", [["b", 0], ["c", 30], ["d", 60]], -30],
    ["no seen row is left", [], 0],
  ])("%s", (_name, now, delta) => expect(anchorShift(seen, new Map(now))).toBe(delta));
});

describe("rewording a task", () => {
  function setup(reply: (n: number) => Promise<unknown>) {
    const sent: Array<[string, string, string | undefined]> = [];
    const errors: string[] = [];
    const edits = createEdits({ edit: (id, text, expected) => (sent.push([id, text, expected]), reply(sent.length)), error: (t) => errors.push(t) });
    return { edits, sent, errors, draft: () => edits.store.getState().drafts["t"] };
  }

  it("sends the trimmed text with the base text as expected, once for two quick saves, then drops the draft", async () => {
    const { edits, sent, draft } = setup(() => Promise.resolve(null));
    edits.open("t", " old ");
    expect(draft()).toMatchObject({ text: "old", base: " old ", conflict: false });
    edits.setText("t", "  new  ");
    await Promise.all([edits.save("t", " old "), edits.save("t", " old ")]);
    expect(sent).toEqual([["t", "new", " old "]]);
    expect(draft()).toBeUndefined();
  });

  it.each<[string, string]>([
    ["empty", "   "],
    ["unchanged", "old"],
  ])("drops an %s draft without a command", async (_name, text) => {
    const { edits, sent, draft } = setup(() => Promise.resolve(null));
    edits.open("t", "old");
    edits.setText("t", text);
    await edits.save("t", "old");
    expect(sent).toEqual([]);
    expect(draft()).toBeUndefined();
  });

  it("marks a draft reworded elsewhere as in conflict, waits, and 'Keep mine' sends without expected", async () => {
    const { edits, sent, errors, draft } = setup((n) => (n === 1 ? Promise.reject(new CommandError("conflict", "changed")) : Promise.resolve(null)));
    edits.open("t", "old");
    edits.setText("t", "mine");
    await edits.save("t", "theirs");
    expect(draft()?.conflict).toBe(true);
    await edits.save("t", "theirs");
    expect(sent).toHaveLength(1);
    await edits.save("t", "theirs", true);
    expect(sent[1]).toEqual(["t", "mine", undefined]);
    expect(draft()).toBeUndefined();
    expect(errors).toEqual([]);
  });

  it("keeps a newer edit begun while a save was in flight, and reports other failures", async () => {
    let finish!: () => void;
    const { edits, draft } = setup(() => new Promise<void>((r) => (finish = r)));
    edits.open("t", "old");
    edits.setText("t", "first");
    const saving = edits.save("t", "old");
    edits.drop("t");
    edits.open("t", "old");
    finish();
    await saving;
    expect(draft()?.text).toBe("old");

    const failing = setup(() => Promise.reject(new CommandError("invalid", "too long")));
    failing.edits.open("t", "old");
    failing.edits.setText("t", "new");
    await failing.edits.save("t", "old");
    expect(failing.errors).toEqual(["too long"]);
    expect(failing.draft()?.conflict).toBe(false);
  });
});

describe("a step on its way", () => {
  const list = (steps: Record<string, Step>) => (id: string) => steps[id];

  it("ignores a second cycle of a task until the list has caught up with the first", () => {
    const g = createStepGuard();
    expect(g.begin(["a"], "in_progress")).toBe(true);
    expect(g.begin(["a"], "in_progress")).toBe(false);
    // Answered while the list still shows the old step: held until the list is read again.
    g.answered(["a"], true, list({ a: "not_started" }));
    expect(g.begin(["a"], "in_progress")).toBe(false);
    g.seen(list({ a: "in_progress" }));
    expect(g.begin(["a"], "done")).toBe(true);
  });

  it.each<[string, (g: ReturnType<typeof createStepGuard>) => void]>([
    ["the command failed", (g) => g.answered(["a", "b"], false, list({ a: "not_started", b: "not_started" }))],
    ["the list showed the step before the answer", (g) => g.seen(list({ a: "in_progress", b: "in_progress" }))],
    ["the answer came after the list showed the step", (g) => g.answered(["a", "b"], true, list({ a: "in_progress", b: "in_progress" }))],
    ["the tasks left the list", (g) => g.seen(list({}))],
  ])("frees the tasks when %s", (_name, settle) => {
    const g = createStepGuard();
    g.begin(["a", "b"], "in_progress");
    expect(g.begin(["b", "c"], "done")).toBe(false);
    expect(g.begin(["c"], "done")).toBe(true);
    settle(g);
    expect(g.begin(["a"], "done")).toBe(true);
    expect(g.begin(["b"], "done")).toBe(true);
  });
});

describe("the collapsed set and the Move under… destinations", () => {
  it("expands only what is collapsed and writes nothing for a task that is open", () => {
    const store = createInboxStore(new Set(["a", "b"]));
    const before = store.getState().collapsed;
    store.getState().expand(["c"]);
    expect(store.getState().collapsed).toBe(before);
    store.getState().expand(["a"]);
    expect([...store.getState().collapsed]).toEqual(["b"]);
  });

  const tree = buildTree([task("p", 1, { text: "Plan the trip" }), task("q", 2, { parent: "p", text: "Book a train" }), task("r", 3, { text: "Pay rent" })]);
  it.each<[string, string[], string, Array<[string | null, number]>]>([
    ["no query: Top level first, then the tree indented", [], "", [[null, 0], ["p", 0], ["q", 1], ["r", 0]]],
    ["the moving tasks and what is beneath them are left out", ["p", "q"], "", [[null, 0], ["r", 0]]],
    ["a query lists matches flat, without Top level", [], "TRAIN", [["q", 0]]],
    ["a query without matches lists nothing", [], "zebra", []],
  ])("%s", (_name, excluded, query, want) => {
    expect(moveDestinations(treeOrder(tree), new Set(excluded), query).map((d) => [d.node?.id ?? null, d.level])).toEqual(want);
  });
});
