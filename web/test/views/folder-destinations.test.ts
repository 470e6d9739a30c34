import { describe, expect, it } from "vitest";
import { moveDestinations } from "../../src/views/dialogs/logic";

const folders = [
  { id: "w", name: "Work", parent_id: null },
  { id: "r", name: "Reports", parent_id: "w" },
  { id: "g", name: "Garden", parent_id: null },
  { id: "s", name: "Seeds for the garden", parent_id: "g" },
];

describe("the destinations of Move to folder", () => {
  it.each([
    ["", [[null, "Top level", 0], ["w", "Work", 1], ["r", "Reports", 2], ["g", "Garden", 1], ["s", "Seeds for the garden", 2]]],
    ["   ", [[null, "Top level", 0], ["w", "Work", 1], ["r", "Reports", 2], ["g", "Garden", 1], ["s", "Seeds for the garden", 2]]],
    // A query keeps the matching folders in tree order, unindented, and no top level.
    ["garden", [["g", "Garden", 0], ["s", "Seeds for the garden", 0]]],
    [" GARDEN ", [["g", "Garden", 0], ["s", "Seeds for the garden", 0]]],
    ["top", []],
    ["o", [["w", "Work", 0], ["r", "Reports", 0], ["s", "Seeds for the garden", 0]]],
  ])("for %j", (query, want) => {
    expect(moveDestinations(folders, query).map((d) => [d.id, d.label, d.level])).toEqual(want);
  });
});
