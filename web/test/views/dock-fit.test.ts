import { describe, expect, it } from "vitest";
import {
  activeFirst,
  CHIP_NO_ROOM_TITLE,
  CHIP_TITLE,
  chipText,
  grownBeyond,
  groupToHide,
  openMenuItems,
  tooSmall,
  type GroupFacts,
} from "../../src/views/workspace/fit";
import type { ClosedPanel } from "../../src/views/workspace/record";

const g = (id: string, width: number, height: number, hasRole = false): GroupFacts => ({ id, width, height, hasRole });

describe("choosing the group that gives way", () => {
  const cases: Array<[string, GroupFacts[], string | null, string | null]> = [
    ["a single group is never hidden", [g("a", 100, 100)], null, null],
    ["the smallest group without a role goes first", [g("a", 400, 300, true), g("b", 400, 300), g("c", 200, 300)], "a", "c"],
    ["a role group goes before nothing only when it is the last choice", [g("a", 400, 300), g("b", 100, 100, true)], "a", "b"],
    ["a role-free group goes before a smaller role group", [g("a", 400, 300, true), g("b", 100, 100, true), g("c", 900, 900)], "a", "c"],
    ["the active group is never hidden", [g("a", 10, 10), g("b", 400, 300)], "a", "b"],
    ["with no active group the smallest goes", [g("a", 300, 300), g("b", 200, 200)], null, "b"],
    ["area counts, not width alone", [g("a", 100, 900), g("b", 200, 200), g("c", 800, 800, true)], "c", "b"],
  ];
  it.each(cases)("%s", (_name, groups, active, expected) => {
    expect(groupToHide(groups, active)).toBe(expected);
  });
});

describe("measuring the dock against its minimum", () => {
  const cases: Array<[string, [number, number], [number, number], boolean]> = [
    ["fits", [800, 600], [720, 260], false],
    ["a pixel short is tolerated", [719, 600], [720, 260], false],
    ["narrower by more than a pixel", [718.5, 600], [720, 260], true],
    ["lower by more than a pixel", [800, 250], [720, 260], true],
  ];
  it.each(cases)("%s", (_name, [width, height], [mw, mh], expected) => {
    expect(tooSmall({ width, height }, { width: mw, height: mh })).toBe(expected);
  });

  const grown: Array<[string, [number, number], [number, number] | null, boolean]> = [
    ["never failed", [500, 500], null, true],
    ["same size as the failure", [500, 500], [500, 500], false],
    ["smaller than the failure", [400, 500], [500, 500], false],
    ["wider than the failure", [501, 500], [500, 500], true],
    ["taller than the failure", [500, 501], [500, 500], true],
  ];
  it.each(grown)("trying hidden groups again: %s", (_name, [width, height], failed, expected) => {
    expect(grownBeyond({ width, height }, failed && { width: failed[0], height: failed[1] })).toBe(expected);
  });
});

describe("the collapsed strip", () => {
  it.each([
    [["x"], "x", ["x"]],
    [["x", "y", "z"], "y", ["y", "x", "z"]],
    [["x", "y"], null, ["x", "y"]],
    [["x", "y"], "gone", ["x", "y"]],
  ] as Array<[string[], string | null, string[]]>)("puts the active panel first: %j with %s", (panels, active, expected) => {
    expect(activeFirst(panels, active)).toEqual(expected);
  });

  it.each([
    ["one panel, hidden by the user", ["a"], false, { more: null, noRoom: null, title: CHIP_TITLE }],
    ["three panels, hidden for lack of room", ["a", "b", "c"], true, { more: "+2", noRoom: "no room", title: CHIP_NO_ROOM_TITLE }],
  ] as Array<[string, string[], boolean, object]>)("chip: %s", (_name, panels, noRoom, expected) => {
    expect(chipText({ group: "g", panels, noRoom })).toEqual(expected);
  });

  it("uses the window's own titles", () => {
    expect(CHIP_NO_ROOM_TITLE).toBe(
      "Collapsed because the window is too narrow for it. It comes back when there is room, or click to show it now",
    );
    expect(CHIP_TITLE).toBe("Show it again, where it was");
  });
});

describe("the open-a-panel menu", () => {
  const closed = (id: string): ClosedPanel => ({ id, type: "context", subject: { kind: "context", id: `c_${id}` }, state: {}, closedAt: 1 });
  const title = (p: ClosedPanel) => `Title ${p.id}`;

  it("offers the three ways to open and nothing else when nothing was closed", () => {
    expect(openMenuItems([], title).map((i) => i.label)).toEqual(["Open a context beside…", "New notebook", "Open a notebook…"]);
  });

  it("lists closed panels newest first, with the reopen key on the newest only", () => {
    const items = openMenuItems([closed("b"), closed("a")], title);
    expect(items.slice(3)).toEqual([
      { kind: "heading", label: "Recently closed" },
      { kind: "reopen", label: "Reopen “Title b”", key: "Ctrl+Shift+T", panel: "b" },
      { kind: "reopen", label: "Reopen “Title a”", key: "", panel: "a" },
    ]);
  });
});
