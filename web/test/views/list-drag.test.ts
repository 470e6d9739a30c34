// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { beginListDrag, dropRefusal, listDrag, targetLook, type DragItem, type DropTarget } from "../../src/views/workspace/list-drag";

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
  { id: "sowing", folder_id: "home" },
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

describe("holding a drag over a folder", () => {
  // Three rows, 40 px tall from the top: the "Top level" zone, then the folders Work and Home.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    document.body.innerHTML = `<div data-drop-top=""></div><div data-drop-folder="work"><button></button></div><div data-drop-folder="home"></div>`;
    document.elementFromPoint = (_x: number, y: number) => document.body.children[Math.floor(y / 40)] ?? document.body;
  });
  afterEach(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    vi.useRealTimers();
  });

  const ROW = { top: 20, work: 60, home: 100, homeLow: 115, none: 300 };
  type Step = keyof typeof ROW | number | "escape" | "release";
  const pointer = (type: string, y: number) => window.dispatchEvent(new MouseEvent(type, { clientX: 10, clientY: y, buttons: type === "pointerup" ? 0 : 1 }));

  function drag(item: DragItem, openAtStart: string[], steps: Step[]) {
    const open = new Set(openAtStart);
    const opened: string[] = [];
    const dropped: DropTarget[] = [];
    // The press lies on the Work row, as it would when a folder's own row is dragged.
    beginListDrag(
      {
        list: () => null,
        refusal: (it, target) => dropRefusal(folders, contexts, it, target),
        drop: (_it, target) => void dropped.push(target),
        isOpen: (id) => open.has(id),
        open: (id) => (open.add(id), void opened.push(id)),
      },
      item,
      10,
      ROW.work,
    );
    let y = ROW.work;
    for (const step of steps) {
      if (typeof step === "number") vi.advanceTimersByTime(step);
      else if (step === "escape") window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      else if (step === "release") pointer("pointerup", y);
      else pointer("pointermove", (y = ROW[step]));
    }
    return { opened, dropped };
  }

  // The pointer first moves past the start distance onto the row named first.
  it.each<[string, DragItem, string[], Step[], string[]]>([
    ["a closed folder opens after 500 ms", context("garden"), [], ["home", 520], ["home"]],
    ["not before", context("garden"), [], ["home", 450], []],
    ["it opens once however long the pointer stays", context("garden"), [], ["home", 2000], ["home"]],
    ["an open folder is left as it is", context("garden"), ["home"], ["home", 1000], []],
    ["leaving the row before 500 ms cancels it", context("garden"), [], ["home", 300, "none", 1000], []],
    ["moving to another folder restarts the wait there", context("garden"), [], ["home", 300, "work", 300], []],
    ["… and opens that one", context("garden"), [], ["home", 300, "work", 520], ["work"]],
    ["moving within the row keeps the wait", context("garden"), [], ["home", 300, "homeLow", 220], ["home"]],
    ["over the top level nothing opens", context("garden"), [], ["top", 1000], []],
    ["Escape cancels it", context("garden"), [], ["home", 300, "escape", 1000], []],
    ["releasing ends it", context("garden"), [], ["home", 300, "release", 1000], []],
    ["a folder that refuses the drop still opens", context("sowing"), [], ["home", 520], ["home"]],
    ["another folder opens for a dragged folder", folder("notes"), [], ["home", 520], ["home"]],
    ["the dragged folder itself stays closed", folder("work"), [], ["none", "work", 1000], []],
  ])("%s", (_what, item, open, steps, want) => expect(drag(item, open, steps).opened).toEqual(want));

  it("the drop after a folder opened goes to the row under the pointer", () => {
    const { opened, dropped } = drag(context("garden"), [], ["home", 520, "release"]);
    expect([opened, dropped, listDrag.getState().item]).toEqual([["home"], ["home"], null]);
  });
});
