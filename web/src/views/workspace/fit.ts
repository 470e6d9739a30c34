// Giving way when the window is too small, and the texts of the "Collapsed" strip and the
// "Open a panel" menu. The choices are kept free of the dock so they can be checked on their own;
// the dock's fitting (which groups are hidden, and when they come back) drives them at the end.

import type { DockviewApi, DockviewGroupPanel } from "dockview";
import type { ClosedPanel } from "./record";
import type { Workspace } from "./store";

export const FIT_MAX_HIDES = 20;
export const FIT_MAX_RUNS_PER_FRAME = 13;

export interface Size {
  width: number;
  height: number;
}

export interface GroupFacts {
  id: string;
  width: number;
  height: number;
  /** Whether the group holds the primary or the composer panel. */
  hasRole: boolean;
}

/** A group the dock hides: its panel ids (the active one first) and why it was hidden. */
export interface CollapsedGroup {
  group: string;
  panels: string[];
  noRoom: boolean;
}

/** Too small by more than a pixel either way. */
export const tooSmall = (size: Size, min: Size) => size.width < min.width - 1 || size.height < min.height - 1;

/** The group to hide next for lack of room: never the active one; role-free groups first, then the smallest. */
export function groupToHide(visible: readonly GroupFacts[], activeGroup: string | null): string | null {
  if (visible.length <= 1) return null;
  let best: GroupFacts | null = null;
  for (const g of visible) {
    if (g.id === activeGroup) continue;
    if (!best || Number(g.hasRole) < Number(best.hasRole) || (g.hasRole === best.hasRole && g.width * g.height < best.width * best.height)) best = g;
  }
  return best?.id ?? null;
}

/** Hidden groups come back only once the dock is larger than when one last failed to fit. */
export const grownBeyond = (size: Size, failedAt: Size | null) =>
  failedAt === null || size.width > failedAt.width || size.height > failedAt.height;

/** Panel ids with the group's active one first. */
export function activeFirst(panels: readonly string[], active: string | null): string[] {
  if (!active || !panels.includes(active)) return [...panels];
  return [active, ...panels.filter((p) => p !== active)];
}

export const CHIP_NO_ROOM_TITLE = "Collapsed because the window is too narrow for it. It comes back when there is room, or click to show it now";
export const CHIP_TITLE = "Show it again, where it was";
export const COLLAPSE_TITLE = "Collapse: it stays open, below the workspace, exactly as it is";

export interface ChipText {
  more: string | null;
  noRoom: string | null;
  title: string;
}

export function chipText(c: CollapsedGroup): ChipText {
  return {
    more: c.panels.length > 1 ? `+${c.panels.length - 1}` : null,
    noRoom: c.noRoom ? "no room" : null,
    title: c.noRoom ? CHIP_NO_ROOM_TITLE : CHIP_TITLE,
  };
}

export type OpenMenuItem =
  | { kind: "beside"; label: string }
  | { kind: "new-notebook"; label: string }
  | { kind: "open-notebook"; label: string }
  | { kind: "heading"; label: string }
  | { kind: "reopen"; label: string; key: string; panel: string };

/** The "Open a panel" menu; only the newest closed panel is reopened by Ctrl+Shift+T, so only it names the key. */
export function openMenuItems(closed: readonly ClosedPanel[], titleOf: (p: ClosedPanel) => string): OpenMenuItem[] {
  const items: OpenMenuItem[] = [
    { kind: "beside", label: "Open a context beside…" },
    { kind: "new-notebook", label: "New notebook" },
    { kind: "open-notebook", label: "Open a notebook…" },
  ];
  if (closed.length === 0) return items;
  items.push({ kind: "heading", label: "Recently closed" });
  closed.forEach((p, i) => items.push({ kind: "reopen", label: `Reopen “${titleOf(p)}”`, key: i === 0 ? "Ctrl+Shift+T" : "", panel: p.id }));
  return items;
}

/** What the group actions and the collapsed strip ask of the dock. */
export interface DockControl {
  collapse(group: DockviewGroupPanel): void;
  show(groupId: string): void;
  visibleCount(): number;
}

export interface DockFitting extends DockControl {
  /** The dock it works on, once created (the dock's own components need the control first). */
  attach(api: DockviewApi | null): void;
  /** Hides groups while the dock is too small, and brings back those hidden for lack of room once it has grown. */
  fit(): void;
  /** Tells the workspace store which groups are hidden, how many show and whether one is maximized. */
  publishHidden(): void;
  /** Cancels the frame that bounds the fits; the dock detaches itself once it is gone. */
  dispose(): void;
}

/**
 * The dock's fitting to its window. Hidden groups stay in the dock, only invisible, in the order
 * they were hidden; a group the person collapsed comes back at the sizes the groups had then.
 */
export function dockFitting(workspace: Workspace): DockFitting {
  let api: DockviewApi | null = null;
  let hidden: Array<{ group: DockviewGroupPanel; noRoom: boolean }> = [];
  let failedAt: Size | null = null;
  let remembered: Map<string, Size> | null = null;
  let fitting = false;
  let runs = 0;
  let runsFrame = 0;
  const visibleGroups = () => (api ? api.groups.filter((g) => g.api.isVisible) : []);
  const publishHidden = () => {
    const collapsed: CollapsedGroup[] = hidden.map(({ group, noRoom }) => ({
      group: group.id,
      panels: activeFirst(
        group.panels.map((p) => p.id),
        group.activePanel?.id ?? null,
      ),
      noRoom,
    }));
    workspace.store.setState({ collapsed, visibleCount: visibleGroups().length, maximized: api?.hasMaximizedGroup() ?? false });
  };
  const hide = (group: DockviewGroupPanel, noRoom: boolean) => {
    hidden = [...hidden.filter((h) => h.group !== group), { group, noRoom }];
    group.api.setVisible(false);
  };
  const dockSize = (): Size => ({ width: api?.width ?? 0, height: api?.height ?? 0 });
  const dockMin = (): Size => ({ width: api?.minimumWidth ?? 0, height: api?.minimumHeight ?? 0 });
  const hideForRoom = (dock: DockviewApi): number => {
    const roles = workspace.store.getState().ws.roles;
    let hides = 0;
    while (hides < FIT_MAX_HIDES && tooSmall(dockSize(), dockMin()) && visibleGroups().length > 1) {
      const facts = visibleGroups().map((g) => ({
        id: g.id,
        width: g.width,
        height: g.height,
        hasRole: g.panels.some((p) => p.id === roles.primary || p.id === roles.composer),
      }));
      const id = groupToHide(facts, dock.activeGroup?.id ?? null);
      const group = id ? dock.groups.find((g) => g.id === id) : undefined;
      if (!group) break;
      hide(group, true);
      failedAt = dockSize();
      hides++;
    }
    return hides;
  };
  // Newest first; the first that does not fit goes back and marks the size that failed.
  const bringBack = () => {
    for (let i = hidden.length - 1; i >= 0; i--) {
      const h = hidden[i]!;
      if (!h.noRoom) continue;
      h.group.api.setVisible(true);
      if (tooSmall(dockSize(), dockMin())) {
        h.group.api.setVisible(false);
        failedAt = dockSize();
        break;
      }
      hidden = hidden.filter((x) => x !== h);
    }
  };
  const fit = () => {
    if (!api || fitting) return;
    // Showing and hiding groups changes the layout, which asks for a fit again: bounded per frame.
    if (runsFrame === 0) runsFrame = requestAnimationFrame(() => ((runs = 0), (runsFrame = 0)));
    if (++runs > FIT_MAX_RUNS_PER_FRAME) return;
    fitting = true;
    try {
      const dock = api;
      hidden = hidden.filter((h) => dock.groups.includes(h.group));
      const hides = hideForRoom(dock);
      if (hides === 0 && grownBeyond(dockSize(), failedAt)) bringBack();
    } finally {
      fitting = false;
    }
    publishHidden();
  };
  // The dock needs a few frames to lay the shown group out before the old sizes can be put back.
  const restoreSizes = (sizes: Map<string, Size>) => {
    let frames = 4;
    const step = () => {
      if (--frames > 0) return void requestAnimationFrame(step);
      const now = visibleGroups();
      if (now.length !== sizes.size || !now.every((g) => sizes.has(g.id))) return;
      for (const g of now) g.api.setSize(sizes.get(g.id)!);
    };
    requestAnimationFrame(step);
  };
  const show = (groupId: string) => {
    const h = hidden.find((x) => x.group.id === groupId);
    if (!api || !h) return;
    hidden = hidden.filter((x) => x !== h);
    h.group.api.setVisible(true);
    const sizes = remembered;
    remembered = null;
    if (!h.noRoom && sizes) restoreSizes(sizes);
    fit();
    publishHidden();
  };
  return {
    attach(dock) {
      api = dock;
    },
    fit,
    publishHidden,
    collapse(group) {
      if (!api || !group.api.isVisible || visibleGroups().length <= 1) return;
      if (api.hasMaximizedGroup()) api.exitMaximizedGroup();
      remembered = new Map(visibleGroups().map((g) => [g.id, { width: g.width, height: g.height }]));
      hide(group, false);
      if (api.activeGroup === group) visibleGroups()[0]?.activePanel?.api.setActive();
      publishHidden();
    },
    show,
    visibleCount: () => visibleGroups().length,
    dispose() {
      if (runsFrame) cancelAnimationFrame(runsFrame);
    },
  };
}
