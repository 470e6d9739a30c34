// Dragging folders and contexts in the context list: the drag starts once the pointer has moved
// a few pixels, the list scrolls near its edges, the folder row or the "Top level" zone under the
// pointer is the target, a closed folder held over for 500 ms opens, and releasing over an accepted
// target moves the item through the app's move, which checks the same rules again against the list
// as it is then. Escape, losing the pointer or the window's focus, or moving without the button
// cancel it.

import { createStore } from "zustand/vanilla";
import { watchDragInput } from "../../shared/helpers/drag-input";
import { moveRefusal, type FolderLike } from "../../shared/helpers/folders";
import { hoverOpener } from "../../shared/helpers/hover-open";
import { autoscrollStep } from "../inbox";
import type { Box, DropZone } from "./dock-drop";

export interface DragItem {
  kind: "folder" | "context";
  id: string;
  label: string;
}

/** A drop target: a folder's id, or null for the top level. */
export type DropTarget = string | null;

/** A zone of a dock group under the pointer, for a dragged context. */
export interface DockTarget {
  group: string;
  zone: DropZone;
  /** The rectangle that shows where it would open. */
  box: Box;
  /** The group's panel that already shows the context: dropping only brings it forward. */
  shown: string | null;
}

export interface ListDragState {
  item: DragItem | null;
  /** The target under the pointer; undefined when over none. */
  over: DropTarget | undefined;
  dock: DockTarget | null;
  x: number;
  y: number;
}

export const listDrag = createStore<ListDragState>(() => ({ item: null, over: undefined, dock: null, x: 0, y: 0 }));

/** Why the dragged item may not be dropped on the target, or null when it may. */
export function dropRefusal(
  folders: readonly FolderLike[],
  contexts: readonly { id: string; folder_id: string | null }[],
  item: DragItem,
  target: DropTarget,
): string | null {
  if (item.kind === "folder") return moveRefusal(folders, { kind: "folder", id: item.id }, target);
  const c = contexts.find((x) => x.id === item.id);
  if (!c) return "That context is no longer there";
  return moveRefusal(folders, { kind: "context", id: item.id, folderId: c.folder_id }, target);
}

/** How a target shows during a drag: refused (dimmed), over (highlighted), or plain. */
export function targetLook(refusal: string | null, over: boolean): "refused" | "over" | "open" {
  if (refusal !== null) return "refused";
  return over ? "over" : "open";
}

function targetAt(x: number, y: number): DropTarget | undefined {
  const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-drop-folder], [data-drop-top]");
  if (!el) return undefined;
  return el.dataset.dropFolder ?? null;
}

export interface DragRun {
  list: () => HTMLElement | null;
  /** Accepts or refuses a drop, read at release. */
  refusal(item: DragItem, target: DropTarget): string | null;
  drop(item: DragItem, target: DropTarget): void;
  isOpen(folderId: string): boolean;
  /** Opens a folder as its own toggle would. */
  open(folderId: string): void;
  /** The dock's zone under the pointer for a context, when the dock takes drops. */
  dockAt?(x: number, y: number, contextId: string): DockTarget | null;
  dropOnDock?(contextId: string, target: DockTarget): void;
}

/** Starts watching a press on an item's row; the drag begins when the pointer moves far enough. */
export function beginListDrag(run: DragRun, item: DragItem, x0: number, y0: number): void {
  let started = false;
  let x = x0;
  let y = y0;
  let frame = 0;
  const hover = hoverOpener((id) => run.open(id));

  const tick = () => {
    frame = requestAnimationFrame(tick);
    const el = run.list();
    if (el) {
      const r = el.getBoundingClientRect();
      const step = autoscrollStep(y, r.top, r.height);
      if (step !== 0) el.scrollTop += step;
    }
    const over = targetAt(x, y);
    // A folder opens even where the item may not be dropped: a context's own folder refuses it, yet
    // holds the subfolders it may go to. The dragged folder itself is left closed: nothing in it can
    // take it, and it lies under the pointer as the drag begins.
    const closed = typeof over === "string" && !(item.kind === "folder" && item.id === over) && !run.isOpen(over);
    hover.over(closed ? over : null);
    const dock = over === undefined && item.kind === "context" ? (run.dockAt?.(x, y, item.id) ?? null) : null;
    listDrag.setState({ over, dock, x, y });
  };
  // The press ends in a click on the row's button, which would switch or fold: a drag swallows it.
  const swallow = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };
  const end = (commit: boolean) => {
    stopInput();
    cancelAnimationFrame(frame);
    hover.stop();
    delete document.documentElement.dataset.listDragging;
    listDrag.setState({ item: null, over: undefined, dock: null });
    if (!started) return;
    window.addEventListener("click", swallow, { capture: true, once: true });
    setTimeout(() => window.removeEventListener("click", swallow, true), 0);
    const target = targetAt(x, y);
    if (commit && target !== undefined && run.refusal(item, target) === null) run.drop(item, target);
    else if (commit && target === undefined && item.kind === "context") {
      const dock = run.dockAt?.(x, y, item.id);
      if (dock) run.dropOnDock?.(item.id, dock);
    }
  };
  const stopInput = watchDragInput({
    from: { x: x0, y: y0 },
    moved: (px, py) => ((x = px), (y = py)),
    start: () => {
      started = true;
      document.documentElement.dataset.listDragging = "";
      listDrag.setState({ item, over: undefined, dock: null, x, y });
      frame = requestAnimationFrame(tick);
    },
    up: () => end(true),
    cancel: () => end(false),
  });
}
