import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MemoryStore, setStorageForTests } from "../../src/shared/storage";
import { dropZone, zoneBox } from "../../src/views/workspace/dock-drop";
import { createWorkspace, type DockPlace, type DockPort } from "../../src/views/workspace/store";

const MIN = { width: 360, height: 260 };

describe("the zone of a group under a dragged context", () => {
  it.each([
    ["near the right edge of a wide group", 0.9, 0.5, 800, 600, "right"],
    ["near the left edge", 0.05, 0.4, 800, 600, "left"],
    ["near the top", 0.5, 0.1, 800, 600, "above"],
    ["near the bottom", 0.5, 0.95, 800, 600, "below"],
    ["far from every edge", 0.5, 0.5, 800, 600, "within"],
    ["just inside the band", 0.73, 0.5, 800, 600, "right"],
    ["at the band's width", 0.72, 0.5, 800, 600, "within"],
    ["at the right edge of a group too narrow to halve", 0.95, 0.5, 700, 600, "within"],
    ["at the bottom of a group too low to halve", 0.5, 0.95, 800, 500, "within"],
  ])("%s", (_what, fx, fy, width, height, zone) => {
    expect(dropZone(fx, fy, { width, height }, MIN)).toBe(zone);
  });

  it("outlines the group's half on that side, or the whole group", () => {
    const g = { x: 100, y: 50, width: 800, height: 600 };
    expect(zoneBox(g, "right")).toEqual({ x: 500, y: 50, width: 400, height: 600 });
    expect(zoneBox(g, "below")).toEqual({ x: 100, y: 350, width: 800, height: 300 });
    expect(zoneBox(g, "within")).toEqual(g);
  });
});

describe("dropping a context on the dock", () => {
  let events: Array<[string, unknown]>;
  let added: Array<[string, DockPlace | undefined]>;
  let focused: string[];
  beforeEach(() => {
    setStorageForTests(new MemoryStore());
    events = [];
    added = [];
    focused = [];
  });
  afterEach(() => setStorageForTests(undefined));

  const make = (active: string) => {
    const w = createWorkspace({ activeContext: () => active, toastInfo: () => undefined, sendWindowEvent: (n, d) => void events.push([n, d]), nextFrame: (f) => f() });
    const dock: DockPort = {
      add: (p, place) => void added.push([p.id, place]),
      remove: () => undefined,
      focus: (id) => void focused.push(id),
      layout: () => null,
      groupAt: () => ({ id: "g1", box: { x: 0, y: 0, width: 800, height: 600 }, panels: Object.keys(w.store.getState().ws.instances) }),
    };
    w.attachDock(dock);
    w.load();
    return w;
  };

  it("opens a new panel at the zone and says which one; over the panel that shows it, only brings it forward", () => {
    const w = make("app");
    const primary = w.store.getState().ws.roles.primary!;
    const right = w.dockAt(780, 300, "ml")!;
    expect(right).toMatchObject({ group: "g1", zone: "right", shown: null });
    w.dropContext("ml", right);
    const [id, place] = added.at(-1)!;
    expect(place).toEqual({ group: "g1", zone: "right" });
    expect(w.store.getState().ws.instances[id]?.subject).toEqual({ kind: "context", id: "ml" });
    expect(events).toEqual([["qm:context-dropped", { id }]]);

    const centre = w.dockAt(400, 300, "app")!;
    expect(centre).toMatchObject({ zone: "within", shown: primary });
    const before = added.length;
    w.dropContext("app", centre);
    expect(added.length).toBe(before);
    expect(focused.at(-1)).toBe(primary);
    expect(events).toHaveLength(1);
  });
});
