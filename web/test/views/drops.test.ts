// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setShellForTests } from "../../src/shared/bridge";
import { installToastSink, resetToastsForTests, type Toast } from "../../src/shared/toasts";
import { dropStore, NO_TARGET, NOTEBOOK_HINT, onFileDrag, showsOverlay, type FileDrag } from "../../src/views/files/drops";

let calls: Array<[string, unknown]>;
let toasts: Toast[];
const spots: Record<string, Element> = {};

beforeEach(() => {
  calls = [];
  toasts = [];
  resetToastsForTests();
  installToastSink({ get: () => toasts, set: (t) => (toasts = t) });
  setShellForTests({ invoke: async (cmd, args) => (calls.push([cmd, args]), null), listen: async () => () => undefined, emit: async () => undefined });
  document.body.innerHTML = `
    <aside><span id="sidebar">list</span></aside>
    <div data-panel-type="notebook"><span id="notebook">note</span></div>
    <div data-panel-type="context"><section data-testid="context-panel" data-panel="p2" data-context="c2"><span id="panel">stream</span></section></div>`;
  for (const id of ["sidebar", "notebook", "panel"]) spots[id] = document.getElementById(id)!;
  dropStore.setState(NO_TARGET, true);
});
afterEach(() => {
  setShellForTests(null);
  installToastSink(null);
});

// Each spot sits at x = 100 * its index in CSS pixels; the shell reports device pixels at ratio 2.
const ORDER = ["sidebar", "notebook", "panel"];
const deps = { elementAt: (x: number) => spots[ORDER[Math.round(x / 100)]!] ?? null, ratio: () => 2, activeContext: () => "c1" };
const at = (spot: string, type: FileDrag["type"], paths?: string[]): FileDrag => ({ type, position: { x: 200 * ORDER.indexOf(spot), y: 10 }, paths });

describe("dropping files on the window", () => {
  it.each<[string, string, object, Array<[string, unknown]>]>([
    ["on a context panel attaches to its context", "panel", { target: "c2", panel: "p2" }, [["ref_add_attachments", { context_id: "c2", paths: ["/a.pdf", "/b.png"] }]]],
    ["on the sidebar attaches to the active context", "sidebar", { target: "c1", panel: null }, [["ref_add_attachments", { context_id: "c1", paths: ["/a.pdf", "/b.png"] }]]],
    ["on a notebook attaches nothing", "notebook", NO_TARGET, []],
  ])("%s", async (_name, spot, hovering, sent) => {
    await onFileDrag(at(spot, "over"), deps);
    expect(dropStore.getState()).toEqual(hovering);
    await onFileDrag(at(spot, "drop", ["/a.pdf", "", "/b.png"]), deps);
    expect(dropStore.getState()).toEqual(NO_TARGET);
    expect(calls).toEqual(sent);
    expect(toasts.map((t) => t.text)).toEqual(sent.length ? ["Attached 2 files. Copied into your vault."] : [NOTEBOOK_HINT]);
  });

  it("clears the target when the drag leaves, and attaches nothing without an active context", async () => {
    await onFileDrag(at("panel", "enter"), deps);
    await onFileDrag({ type: "leave" }, deps);
    expect(dropStore.getState()).toEqual(NO_TARGET);
    await onFileDrag(at("sidebar", "drop", ["/a"]), { ...deps, activeContext: () => null });
    expect(calls).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it.each<[object, string, string | null, boolean, boolean]>([
    [{ target: "c2", panel: "p2" }, "p2", "c2", false, true],
    [{ target: "c2", panel: "p2" }, "p1", "c2", true, false],
    [{ target: "c1", panel: null }, "p1", "c1", true, true],
    [{ target: "c1", panel: null }, "p3", "c1", false, false],
    [NO_TARGET, "p1", null, true, false],
  ])("the overlay for %j on panel %s (%s, primary %s): %s", (t, panel, ctx, primary, want) => {
    expect(showsOverlay(t as never, panel, ctx, primary)).toBe(want);
  });
});
