// Giving way when the window is too small, and the texts of the "Collapsed" strip and the
// "Open a panel" menu. Kept free of the dock so the choices can be checked on their own.

import type { ClosedPanel } from "./record";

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
