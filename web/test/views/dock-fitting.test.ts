import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import type { DockviewApi, DockviewGroupPanel } from "dockview";
import { dockFitting } from "../../src/views/workspace/fit";
import type { Workspace, WorkspaceState } from "../../src/views/workspace/store";

// A dock laid out in one row: it needs the sum of its visible groups' minimum widths.
function fakeDock(width: number, groups: Array<{ id: string; min: number; panels?: string[] }>) {
  const made = groups.map((g) => {
    const group = {
      id: g.id,
      width: g.min,
      height: 300,
      panels: (g.panels ?? [`${g.id}-p`]).map((id) => ({ id })),
      activePanel: null as { id: string; api: { setActive(): void } } | null,
      min: g.min,
      api: {
        isVisible: true,
        setVisible(v: boolean) {
          group.api.isVisible = v;
        },
        setSize: vi.fn(),
      },
    };
    return group;
  });
  const dock = {
    width,
    height: 300,
    groups: made,
    activeGroup: made[0] ?? null,
    get minimumWidth() {
      return made.filter((g) => g.api.isVisible).reduce((n, g) => n + g.min, 0);
    },
    minimumHeight: 200,
    hasMaximizedGroup: () => false,
    exitMaximizedGroup: vi.fn(),
  };
  return { dock, api: dock as unknown as DockviewApi, group: (id: string) => made.find((g) => g.id === id) as unknown as DockviewGroupPanel };
}

function fakeWorkspace(primary: string | null = null) {
  const store = createStore<Partial<WorkspaceState>>(() => ({ ws: { roles: { primary, composer: null } } as never, collapsed: [] }));
  return { workspace: { store } as unknown as Workspace, store };
}

beforeEach(() => {
  vi.stubGlobal("requestAnimationFrame", () => 1);
  vi.stubGlobal("cancelAnimationFrame", () => {});
});
afterEach(() => vi.unstubAllGlobals());

describe("the dock's fitting to its window", () => {
  it("hides the smallest group without a role when too narrow, and brings it back once there is room", () => {
    const { dock, api } = fakeDock(1000, [
      { id: "a", min: 500 },
      { id: "b", min: 300, panels: ["primary"] },
      { id: "c", min: 400 },
    ]);
    const { workspace, store } = fakeWorkspace("primary");
    const fitting = dockFitting(workspace);
    fitting.attach(api);
    fitting.fit();
    expect(store.getState().collapsed).toEqual([{ group: "c", panels: ["c-p"], noRoom: true }]);
    expect(store.getState().visibleCount).toBe(2);

    // Not larger than when it last failed: nothing is tried again.
    dock.width = 1000;
    fitting.fit();
    expect(store.getState().collapsed).toHaveLength(1);

    // Larger, but still short of room: it goes back hidden.
    dock.width = 1100;
    fitting.fit();
    expect(store.getState().collapsed).toHaveLength(1);

    dock.width = 1200;
    fitting.fit();
    expect(store.getState().collapsed).toEqual([]);
    expect(store.getState().visibleCount).toBe(3);
  });

  it("brings back the last hidden first, as far as the room goes", () => {
    const { dock, api } = fakeDock(500, [
      { id: "a", min: 400 },
      { id: "b", min: 300 },
      { id: "c", min: 200 },
    ]);
    const { workspace, store } = fakeWorkspace();
    const fitting = dockFitting(workspace);
    fitting.attach(api);
    fitting.fit();
    expect(store.getState().collapsed!.map((c) => c.group)).toEqual(["c", "b"]);
    dock.width = 750;
    fitting.fit();
    expect(store.getState().collapsed!.map((c) => c.group)).toEqual(["c"]);
  });

  it("keeps a group the person collapsed until they show it, whatever the room", () => {
    const { dock, api, group } = fakeDock(2000, [
      { id: "a", min: 400 },
      { id: "b", min: 300 },
    ]);
    const { workspace, store } = fakeWorkspace();
    const fitting = dockFitting(workspace);
    fitting.attach(api);
    fitting.collapse(group("b"));
    expect(store.getState().collapsed).toEqual([{ group: "b", panels: ["b-p"], noRoom: false }]);
    dock.width = 3000;
    fitting.fit();
    expect(store.getState().collapsed).toHaveLength(1);
    // The last visible group is never collapsed.
    fitting.collapse(group("a"));
    expect(fitting.visibleCount()).toBe(1);
    fitting.show("b");
    expect(store.getState().collapsed).toEqual([]);
    expect(fitting.visibleCount()).toBe(2);
  });
});
