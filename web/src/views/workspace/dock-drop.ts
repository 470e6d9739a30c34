// Where a context dragged from the list lands on the dock: the zone of a group under the
// pointer, the rectangle that shows it, and the line the drag indicator reads.

export type DropZone = "left" | "right" | "above" | "below" | "within";

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Nearer than this fraction of the group to an edge is that edge's zone; farther is a tab. */
export const EDGE_BAND = 0.28;

export const ZONE_LINES: Readonly<Record<DropZone, string>> = {
  left: "Open on the left",
  right: "Open on the right",
  above: "Open above",
  below: "Open below",
  within: "Open as a tab here",
};
export const ALREADY_SHOWN = "Open here already: shows it";

/**
 * The zone for a pointer at fractions (fx, fy) of a group: the nearest edge within the band,
 * when half the group on that side still fits a panel of the larger minimum; else the centre.
 */
export function dropZone(fx: number, fy: number, group: { width: number; height: number }, min: { width: number; height: number }): DropZone {
  const edges: Array<[DropZone, number]> = [
    ["left", fx],
    ["right", 1 - fx],
    ["above", fy],
    ["below", 1 - fy],
  ];
  let [zone, d] = edges[0]!;
  for (const [z, v] of edges) if (v < d) [zone, d] = [z, v];
  if (d >= EDGE_BAND) return "within";
  const sideways = zone === "left" || zone === "right";
  const half = (sideways ? group.width : group.height) / 2;
  return half >= (sideways ? min.width : min.height) ? zone : "within";
}

/** The group's half on the zone's side, or the whole group for a tab. */
export function zoneBox(group: Box, zone: DropZone): Box {
  const { x, y, width: w, height: h } = group;
  switch (zone) {
    case "left":
      return { x, y, width: w / 2, height: h };
    case "right":
      return { x: x + w / 2, y, width: w / 2, height: h };
    case "above":
      return { x, y, width: w, height: h / 2 };
    case "below":
      return { x, y: y + h / 2, width: w, height: h / 2 };
    case "within":
      return group;
  }
}
