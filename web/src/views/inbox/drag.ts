// Dragging tasks by their grip: the drag starts once the pointer has moved 6 px, the list
// scrolls near its edges on every frame, the drop under the pointer is recomputed, a collapsed
// task held over for 500 ms opens, and releasing commits the drop. Escape, losing the pointer
// or the window's focus, or moving without the button cancel it.

import { useEffect, useRef, useState } from "react";
import { watchDragInput } from "../../shared/helpers/drag-input";
import { hoverOpener } from "../../shared/helpers/hover-open";
import { autoscrollStep } from "./logic";
import { dropChanged, dropFor, placeAt, type Drop, type DropTarget, type MoveRequest, type Section, type TaskTree } from "./tree";

export interface DragDeps {
  list: React.RefObject<HTMLElement | null>;
  tree: TaskTree;
  collapsed: ReadonlySet<string>;
  expand(id: string): void;
  commit(move: MoveRequest): void;
}

export interface DragView {
  ids: ReadonlySet<string>;
  drop: Drop | null;
  pointer: { x: number; y: number } | null;
}

const IDLE: DragView = { ids: new Set(), drop: null, pointer: null };

function targetAt(x: number, y: number): DropTarget | null {
  const el = document.elementFromPoint(x, y);
  const end = el?.closest<HTMLElement>("[data-drop-end]");
  if (end) return { end: end.dataset.dropEnd as Section };
  const row = el?.closest<HTMLElement>("[data-task-row]");
  if (!row) return null;
  const r = row.getBoundingClientRect();
  return { rowId: row.dataset.taskRow!, place: placeAt(r.height > 0 ? (y - r.top) / r.height : 0.5) };
}

export function useTaskDrag(deps: DragDeps) {
  const [view, setView] = useState<DragView>(IDLE);
  const latest = useRef(deps);
  latest.current = deps;
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  function begin(ids: string[], x0: number, y0: number): void {
    stop.current?.();
    let started = false;
    let x = x0;
    let y = y0;
    let drop: Drop | null = null;
    const hover = hoverOpener((id) => latest.current.expand(id));
    let frame = 0;

    const tick = () => {
      frame = requestAnimationFrame(tick);
      const { list, tree, collapsed } = latest.current;
      const el = list.current;
      if (el) {
        const r = el.getBoundingClientRect();
        const step = autoscrollStep(y, r.top, r.height);
        if (step !== 0) el.scrollTop += step;
      }
      const target = targetAt(x, y);
      const next = target ? dropFor(tree, collapsed, ids, target) : null;
      if (dropChanged(drop, next)) drop = next;
      hover.over(drop && drop.place === "inside" && collapsed.has(drop.mark) ? drop.mark : null);
      const shown = drop;
      setView((v) => (v.drop === shown && v.pointer?.x === x && v.pointer?.y === y ? v : { ids: v.ids, drop: shown, pointer: { x, y } }));
    };
    const end = (commit: boolean) => {
      stopInput();
      cancelAnimationFrame(frame);
      hover.stop();
      delete document.documentElement.dataset.taskDragging;
      stop.current = null;
      setView(IDLE);
      if (commit && started && drop) latest.current.commit(drop.move);
    };
    const stopInput = watchDragInput({
      from: { x: x0, y: y0 },
      moved: (px, py) => ((x = px), (y = py)),
      start: () => {
        started = true;
        document.documentElement.dataset.taskDragging = "";
        setView({ ids: new Set(ids), drop: null, pointer: { x, y } });
        frame = requestAnimationFrame(tick);
      },
      up: () => end(true),
      cancel: () => end(false),
    });
    stop.current = () => end(false);
  }

  return { view, begin };
}
