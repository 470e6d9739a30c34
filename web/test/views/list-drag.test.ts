import { describe, expect, it } from "vitest";
import { dropRefusal, targetLook, type DragItem } from "../../src/views/contexts/list-drag";

// Work / Clients / Acme (three levels), Home, Notes; a second "notes " under Work.
const folders = [
  { id: "work", parent_id: null, name: "Work" },
  { id: "clients", parent_id: "work", name: "Clients" },
  { id: "acme", parent_id: "clients", name: "Acme" },
  { id: "home", parent_id: null, name: "Home" },
  { id: "notes", parent_id: null, name: "Notes" },
  { id: "notes2", parent_id: "work", name: "notes " },
  { id: "deep", parent_id: "home", name: "Deep" },
  { id: "deeper", parent_id: "deep", name: "Deeper" },
];
const contexts = [
  { id: "garden", folder_id: null },
  { id: "pitch", folder_id: "acme" },
];
const folder = (id: string): DragItem => ({ kind: "folder", id, label: id });
const context = (id: string): DragItem => ({ kind: "context", id, label: id });

describe("dropping in the context list", () => {
  it.each<[string, DragItem, string | null, string | null]>([
    ["a context into a folder", context("garden"), "work", null],
    ["a context into the deepest folder", context("garden"), "acme", null],
    ["a context out to the top level", context("pitch"), null, null],
    ["a context onto the folder it is in", context("pitch"), "acme", "It is already here"],
    ["a top-level context onto the top level", context("garden"), null, "It is already here"],
    ["a context that is gone", context("nope"), "work", "That context is no longer there"],
    ["onto a folder not in the list", context("garden"), "gone", "That folder is not available"],
    ["a folder into another", folder("notes"), "home", null],
    ["a folder two levels tall into a top-level folder", folder("home"), "work", "Folders can be nested 3 levels deep"],
    ["a nested folder out to the top level", folder("clients"), null, null],
    ["a folder onto its own parent", folder("clients"), "work", "It is already here"],
    ["a folder onto itself", folder("work"), "work", "A folder cannot go inside itself or one of its own folders"],
    ["a folder onto its own child", folder("work"), "clients", "A folder cannot go inside itself or one of its own folders"],
    ["a folder onto its grandchild", folder("work"), "acme", "A folder cannot go inside itself or one of its own folders"],
    ["a folder with one level below into a depth-2 folder", folder("deep"), "clients", "Folders can be nested 3 levels deep"],
    ["a folder without subfolders into a depth-2 folder", folder("notes"), "clients", null],
    ["a folder beside a sibling of the same name in another case", folder("notes"), "work", "A folder with this name is already there"],
    ["a folder that is gone", folder("nope"), "work", "That folder is no longer there"],
  ])("%s", (_what, item, target, want) => expect(dropRefusal(folders, contexts, item, target)).toBe(want));

  it("a refused target shows dimmed even under the pointer; an accepted one highlights only there", () => {
    expect(targetLook("It is already here", true)).toBe("refused");
    expect(targetLook(null, true)).toBe("over");
    expect(targetLook(null, false)).toBe("open");
  });
});
