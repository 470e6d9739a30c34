import { afterEach, describe, expect, it } from "vitest";
import { MemoryStore, setStorageForTests, writeKey } from "../../src/shared/storage";
import {
  affectedIds,
  beforeRemoval,
  buildTree,
  click,
  COLLAPSED_KEY,
  dropChanged,
  dropFor,
  inProgressStrip,
  keyAction,
  keyboardMove,
  placeAt,
  readCollapsed,
  reconcile,
  selectAll,
  selectOne,
  stepSelection,
  subtaskProgress,
  taskLabel,
  treeRows,
  writeCollapsed,
  type KeyPress,
  type Selection,
  type TaskView,
} from "../../src/views/inbox/tree";

const DONE = 1000;
function task(id: string, position: number, o: { parent?: string; done?: boolean; doing?: boolean; text?: string } = {}): TaskView {
  return {
    capture: {
      id,
      text: o.text ?? id,
      parent_id: o.parent ?? null,
      position,
      done_at: o.done ? DONE : null,
      in_progress: !!o.doing,
      priority: false,
    },
  };
}

// a            (open)
//   a1
//     a11 (done)
//   a2 (done)
// b (done)     -> done section
//   b1 (done)
// c
// d (done) with a subtask open three levels down -> tasks section
//   d1 (done)
//     d2 (done)
//       d3 (open)
// e (done)
const FIXTURE: TaskView[] = [
  task("e", 9, { done: true }),
  task("a", 1),
  task("a2", 3, { parent: "a", done: true }),
  task("a1", 2, { parent: "a" }),
  task("a11", 2.5, { parent: "a1", done: true }),
  task("b", 4, { done: true }),
  task("b1", 5, { parent: "b", done: true }),
  task("c", 6),
  task("d", 7, { done: true }),
  task("d1", 7.1, { parent: "d", done: true }),
  task("d2", 7.2, { parent: "d1", done: true }),
  task("d3", 7.3, { parent: "d2" }),
  task("orphan", 8, { parent: "archived-parent" }),
];
const tree = buildTree(FIXTURE);
const rowsOf = (collapsed: string[] = []) => treeRows(tree, new Set(collapsed));
const ROWS = rowsOf();
const ids = (list: { id: string }[]) => list.map((r) => r.id);

describe("building the tree and its sections", () => {
  it("orders by position, nests children, and makes a task with a missing parent a root", () => {
    expect(ids(tree.roots)).toEqual(["a", "b", "c", "d", "orphan", "e"]);
    expect(ids(tree.byId.get("a")!.children)).toEqual(["a1", "a2"]);
  });

  it.each<[string, string[], Array<[string, number, string]>]>([
    [
      "everything expanded",
      [],
      [
        ["a", 0, "tasks"],
        ["a1", 1, "tasks"],
        ["a11", 2, "tasks"],
        ["a2", 1, "tasks"],
        ["c", 0, "tasks"],
        ["d", 0, "tasks"],
        ["d1", 1, "tasks"],
        ["d2", 2, "tasks"],
        ["d3", 3, "tasks"],
        ["orphan", 0, "tasks"],
        ["b", 0, "done"],
        ["b1", 1, "done"],
        ["e", 0, "done"],
      ],
    ],
    [
      "a and d1 collapsed",
      ["a", "d1"],
      [
        ["a", 0, "tasks"],
        ["c", 0, "tasks"],
        ["d", 0, "tasks"],
        ["d1", 1, "tasks"],
        ["orphan", 0, "tasks"],
        ["b", 0, "done"],
        ["b1", 1, "done"],
        ["e", 0, "done"],
      ],
    ],
  ])("rows with %s", (_name, collapsed, want) => {
    expect(rowsOf(collapsed).map((r) => [r.id, r.depth, r.section])).toEqual(want);
  });

  it("counts subtask progress at every depth and lists tasks in progress with their parent", () => {
    const t = buildTree([task("p", 1), task("q", 2, { parent: "p", doing: true }), task("r", 3, { parent: "q", done: true }), task("s", 4, { doing: true })]);
    expect(subtaskProgress(t.byId.get("p")!)).toEqual({ done: 1, total: 2, inProgress: 1 });
    expect(inProgressStrip(t).map((x) => [x.node.id, x.parentLabel])).toEqual([
      ["q", "p"],
      ["s", null],
    ]);
  });

  it.each<[string, string]>([
    ["  first line  \nsecond", "first line"],
    ["\n\nafter blank lines", "after blank lines"],
    ["", "Voice note"],
    ["   ", "Voice note"],
    ["x".repeat(120), "x".repeat(100)],
    ["é".repeat(101), "é".repeat(100)],
  ])("labels %j as %j", (text, label) => expect(taskLabel(text)).toBe(label));
});

describe("selection", () => {
  const sel = (ids: string[], focus: string | null, anchor: string | null): Selection => ({ ids, focus, anchor });

  it.each<[string, Selection, string, { shift?: boolean; ctrl?: boolean }, Selection]>([
    ["plain click", sel(["a", "c"], "c", "a"), "d", {}, sel(["d"], "d", "d")],
    ["Shift from the anchor, downwards", sel(["a1"], "a1", "a1"), "c", { shift: true }, sel(["a1", "a11", "a2", "c"], "c", "a1")],
    ["Shift from the anchor, upwards", sel(["c"], "c", "c"), "a11", { shift: true }, sel(["a11", "a2", "c"], "a11", "c")],
    ["Shift across sections", sel(["orphan"], "orphan", "orphan"), "b1", { shift: true }, sel(["orphan", "b", "b1"], "b1", "orphan")],
    ["Shift with nothing selected", sel([], null, null), "c", { shift: true }, sel(["c"], "c", null)],
    ["Shift from an anchor that is hidden", sel(["zz"], "zz", "zz"), "c", { shift: true }, sel(["c"], "c", "c")],
    ["Ctrl adds", sel(["a"], "a", "a"), "c", { ctrl: true }, sel(["a", "c"], "c", "c")],
    ["Ctrl removes the focus: the last remaining leads", sel(["a", "c", "d"], "d", "a"), "d", { ctrl: true }, sel(["a", "c"], "c", "c")],
    ["Ctrl removes another: the focus stays and anchors", sel(["a", "c", "d"], "d", "a"), "a", { ctrl: true }, sel(["c", "d"], "d", "d")],
    ["Ctrl on the only selected task keeps it", sel(["a"], "a", "a"), "a", { ctrl: true }, sel(["a"], "a", "a")],
  ])("%s", (_name, before, target, mods, want) => {
    expect(click(before, ROWS, target, mods)).toEqual(want);
  });

  it.each<[string, Selection, number, boolean, Selection]>([
    ["next", selectOne("a"), 1, false, selectOne("a1")],
    ["previous at the top stays", selectOne("a"), -1, false, selectOne("a")],
    ["next at the bottom stays", selectOne("e"), 1, false, selectOne("e")],
    ["no focus goes to the first row", sel([], null, null), 1, false, selectOne("a")],
    ["a focus hidden under a collapsed task goes to the first row", selectOne("a11"), -1, false, selectOne("a")],
    ["Shift extends from the anchor", sel(["c"], "c", "c"), 1, true, sel(["c", "d"], "d", "c")],
    ["Shift back over the anchor", sel(["c", "d"], "d", "c"), -2, true, sel(["a2", "c"], "a2", "c")],
  ])("step: %s", (name, before, n, extend, want) => {
    const rows = name.includes("collapsed") ? rowsOf(["a"]) : ROWS;
    expect(stepSelection(before, rows, n, extend)).toEqual(want);
  });

  it("steps to nothing in an empty list and selects all rows with the first as anchor", () => {
    expect(stepSelection(selectOne("a"), [], 1, false)).toEqual(sel([], null, null));
    expect(selectAll(selectOne("c"), ROWS)).toEqual(sel(ids(ROWS), "c", "a"));
    expect(selectAll(sel([], null, null), ROWS).focus).toBe("a");
  });

  it.each<[string, Selection, string[], Selection]>([
    ["nothing dropped changes nothing", sel(["c", "a"], "a", "c"), [], sel(["c", "a"], "a", "c")],
    ["hidden ids are dropped, the focus stays", sel(["a", "a1", "a11"], "a", "a11"), ["a"], sel(["a"], "a", "a")],
    ["a hidden focus goes to the first remaining id", sel(["c", "a11"], "a11", "a11"), ["a"], sel(["c"], "c", "c")],
    ["a hidden focus alone goes to its nearest visible ancestor", selectOne("a11"), ["a"], selectOne("a")],
    ["an empty selection takes the first row", sel([], null, null), [], selectOne("a")],
  ])("after the data changed: %s", (_name, before, collapsed, want) => {
    expect(reconcile(before, rowsOf(collapsed), tree)).toEqual(want);
  });

  it("falls back to the ancestor known before when the focused task is gone", () => {
    const after = buildTree(FIXTURE.filter((v) => v.capture.id !== "d3"));
    expect(reconcile(selectOne("d3"), treeRows(after, new Set()), after, tree)).toEqual(selectOne("d2"));
    expect(reconcile(selectOne("a"), [], buildTree([]))).toEqual(sel([], null, null));
  });

  it.each<[string, Selection, string[], Selection]>([
    ["the focus moves to the next row below that is not removed", selectOne("a1"), ["a1"], selectOne("a2")],
    ["after the last row, to the nearest above", selectOne("e"), ["e"], selectOne("b1")],
    ["removing everything selects nothing", sel(["a", "b", "c", "d", "e", "orphan"], "a", "a"), ["a", "b", "c", "d", "e", "orphan"], sel([], null, null)],
    ["a focus not removed only loses the removed ids", sel(["c", "e"], "c", "e"), ["e"], sel(["c"], "c", "c")],
    ["a focus not removed stays alone when nothing would remain", sel(["e"], "c", "e"), ["e"], selectOne("c")],
  ])("before removal: %s", (_name, before, selected, want) => {
    expect(beforeRemoval(before, ROWS, affectedIds(tree, selected))).toEqual(want);
  });

  it("counts the subtasks of the top-most selected tasks as affected", () => {
    expect([...affectedIds(tree, ["a1", "a11", "c"])].sort()).toEqual(["a1", "a11", "c"]);
    expect([...affectedIds(tree, ["a"])].sort()).toEqual(["a", "a1", "a11", "a2"]);
  });
});

describe("the key map", () => {
  const k = (key: string, o: Partial<KeyPress> = {}): KeyPress => ({ key, ...o });
  it.each<[string, KeyPress, boolean, string | null]>([
    ["ArrowDown", k("ArrowDown"), false, "next"],
    ["j", k("j"), false, "next"],
    ["ArrowUp", k("ArrowUp"), false, "previous"],
    ["k", k("k"), false, "previous"],
    ["ArrowRight", k("ArrowRight"), false, "expand"],
    ["ArrowLeft", k("ArrowLeft"), false, "collapse"],
    ["Escape", k("Escape"), false, "clear-selection"],
    ["Space", k(" "), false, "cycle"],
    ["p", k("p"), false, "priority"],
    ["Shift+P stars as p does", k("P", { shiftKey: true }), false, "priority"],
    ["f", k("f"), false, "file"],
    ["Enter", k("Enter"), false, "file"],
    ["n", k("n"), false, "new-context"],
    ["x", k("x"), false, "archive"],
    ["Delete", k("Delete"), false, "delete"],
    ["Backspace", k("Backspace"), false, "delete"],
    ["e", k("e"), false, "edit"],
    ["a", k("a"), false, "add-subtask"],
    ["Shift+ArrowDown", k("ArrowDown", { shiftKey: true }), false, "extend-next"],
    ["Shift+J", k("J", { shiftKey: true }), false, "extend-next"],
    ["Shift+ArrowUp", k("ArrowUp", { shiftKey: true }), false, "extend-previous"],
    ["Shift+K", k("K", { shiftKey: true }), false, "extend-previous"],
    ["Ctrl+ArrowUp", k("ArrowUp", { ctrlKey: true }), false, "move-up"],
    ["Cmd+ArrowDown", k("ArrowDown", { metaKey: true }), false, "move-down"],
    ["Ctrl+]", k("]", { ctrlKey: true }), false, "move-in"],
    ["Ctrl+[", k("[", { ctrlKey: true }), false, "move-out"],
    ["Ctrl+A", k("a", { ctrlKey: true }), false, "select-all"],
    ["Ctrl+Shift+ArrowUp", k("ArrowUp", { ctrlKey: true, shiftKey: true }), false, null],
    ["Ctrl+j", k("j", { ctrlKey: true }), false, null],
    ["Alt+j", k("j", { altKey: true }), false, null],
    ["Alt+Ctrl+ArrowUp", k("ArrowUp", { altKey: true, ctrlKey: true }), false, null],
    ["Space on a button", k(" "), true, null],
    ["Enter on a button", k("Enter"), true, null],
    ["j on a button", k("j"), true, "next"],
    ["Space held down", k(" ", { repeat: true }), false, null],
    ["an unmapped key", k("q"), false, null],
  ])("%s", (_name, press, onControl, want) => {
    expect(keyAction(press, onControl)).toBe(want);
  });
});

describe("keyboard moves", () => {
  const sel = (...ids: string[]): Selection => ({ ids, focus: ids[0] ?? null, anchor: ids[0] ?? null });
  it.each<[string, Selection, "move-up" | "move-down" | "move-in" | "move-out", object | null]>([
    ["up among siblings", sel("a2"), "move-up", { ids: ["a2"], place: "before", target_id: "a1" }],
    ["down among siblings", sel("a1"), "move-down", { ids: ["a1"], place: "after", target_id: "a2" }],
    ["in under the sibling above", sel("a2"), "move-in", { ids: ["a2"], place: "inside", target_id: "a1" }],
    ["out after the parent", sel("a11"), "move-out", { ids: ["a11"], place: "after", target_id: "a1" }],
    ["out at the top level", sel("c"), "move-out", null],
    ["up at the top of its siblings", sel("a1"), "move-up", null],
    ["in with no sibling above", sel("a1"), "move-in", null],
    ["up at the top level skips the other section", sel("c"), "move-up", { ids: ["c"], place: "before", target_id: "a" }],
    ["the first done task does not cross into the tasks section", sel("b"), "move-up", null],
    ["down the done section", sel("b"), "move-down", { ids: ["b"], place: "after", target_id: "e" }],
    ["several, skipping each other", sel("c", "a"), "move-down", { ids: ["a", "c"], place: "after", target_id: "d" }],
    ["a subtask selected with its parent moves with it", sel("a", "a1"), "move-down", { ids: ["a"], place: "after", target_id: "c" }],
    ["tasks of different parents", sel("a1", "c"), "move-up", null],
    ["top-level tasks of different sections", sel("c", "e"), "move-down", null],
    ["nothing selected", sel(), "move-up", null],
  ])("%s", (_name, s, action, want) => {
    expect(keyboardMove(tree, s, action)).toEqual(want);
  });
});

describe("drops", () => {
  const none = new Set<string>();
  it.each<[number, string]>([
    [0, "before"],
    [0.29, "before"],
    [0.3, "inside"],
    [0.7, "inside"],
    [0.71, "after"],
    [1, "after"],
  ])("a pointer at %d of the row's height is %s", (f, place) => expect(placeAt(f)).toBe(place));

  it.each<[string, string[], Parameters<typeof dropFor>[3], string[], object | null]>([
    ["inside a task", ["c"], { rowId: "a", place: "inside" }, [], { ids: ["c"], place: "inside", target_id: "a" }],
    ["before a top-level task of its section", ["c"], { rowId: "a", place: "before" }, [], { ids: ["c"], place: "before", target_id: "a" }],
    ["after an expanded task goes before its first child", ["c"], { rowId: "a", place: "after" }, [], { ids: ["c"], place: "before", target_id: "a1" }],
    ["after an expanded task skips dragged children", ["a1"], { rowId: "a", place: "after" }, [], { ids: ["a1"], place: "before", target_id: "a2" }],
    ["after an expanded task whose children are all dragged goes inside it", ["a1", "a2"], { rowId: "a", place: "after" }, [], { ids: ["a1", "a2"], place: "inside", target_id: "a" }],
    ["after a collapsed task stays after it", ["c"], { rowId: "a", place: "after" }, ["a"], { ids: ["c"], place: "after", target_id: "a" }],
    ["a done task before an open top-level task is refused", ["e"], { rowId: "c", place: "before" }, [], null],
    ["a done task beside a subtask is allowed", ["e"], { rowId: "a2", place: "before" }, [], { ids: ["e"], place: "before", target_id: "a2" }],
    ["onto itself is refused", ["a"], { rowId: "a", place: "inside" }, [], null],
    ["below one of its own subtasks is refused", ["a"], { rowId: "a11", place: "after" }, [], null],
    ["inside one of its own subtasks is refused", ["a"], { rowId: "a1", place: "inside" }, [], null],
    ["nothing dragged", [], { rowId: "a", place: "inside" }, [], null],
    ["the end of the done section goes after its last root", ["e"], { end: "done" }, [], { ids: ["e"], place: "after", target_id: "b" }],
    ["the end of the tasks section", ["a1"], { end: "tasks" }, [], { ids: ["a1"], place: "after", target_id: "orphan" }],
    ["an open task at the end of the done section is refused", ["c"], { end: "done" }, [], null],
  ])("%s", (_name, dragged, target, collapsed, want) => {
    expect(dropFor(tree, new Set(collapsed), dragged, target)?.move ?? null).toEqual(want);
  });

  it("drops at the top level when the section holds only the dragged tasks", () => {
    const t = buildTree([task("x", 1), task("y", 2, { done: true })]);
    expect(dropFor(t, none, ["y"], { end: "done" })?.move).toEqual({ ids: ["y"], place: "inside" });
  });

  it("replaces the shown drop only when its mark or its move changed", () => {
    const a = dropFor(tree, none, ["c"], { rowId: "a", place: "inside" });
    const same = dropFor(tree, none, ["c"], { rowId: "a", place: "inside" });
    const other = dropFor(tree, none, ["c"], { rowId: "a", place: "before" });
    expect(dropChanged(a, same)).toBe(false);
    expect(dropChanged(a, other)).toBe(true);
    expect(dropChanged(a, null)).toBe(true);
    expect(dropChanged(null, null)).toBe(false);
  });
});

describe("the collapsed set in local storage", () => {
  afterEach(() => setStorageForTests(undefined));
  it.each<[string, string | null, string[]]>([
    ["missing", null, []],
    ["unreadable", "{not json", []],
    ["not a list", '{"a":1}', []],
    ["with entries that are not strings", '["a", 3, null, "b"]', ["a", "b"]],
  ])("reads %s storage", (_name, stored, want) => {
    setStorageForTests(new MemoryStore());
    if (stored !== null) writeKey(COLLAPSED_KEY, stored);
    expect([...readCollapsed()]).toEqual(want);
  });

  it("writes a JSON list and survives storage that is not there", () => {
    setStorageForTests(new MemoryStore());
    writeCollapsed(new Set(["a", "b"]));
    expect([...readCollapsed()]).toEqual(["a", "b"]);
    setStorageForTests(null);
    expect(() => writeCollapsed(new Set(["c"]))).not.toThrow();
    expect(readCollapsed().size).toBe(0);
  });
});
