// The handle on a side panel's edge that sets its width: dragged, with the arrow keys (Home and
// End for the least and the most), and double-clicked or Enter for the usual width. The width
// itself is clamped and stored by whoever owns it.

import { useEffect, useState, type HTMLAttributes, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";

export interface ResizeHandle {
  label: string;
  width: number;
  min: number;
  max: number;
  standard: number;
  step: number;
  /** The panel's edge the handle is on: a panel on the window's right grows as the pointer moves left. */
  edge: "left" | "right";
  /** A press leaves the keyboard focus where it was. */
  keepFocus?: boolean;
  set(width: number): void;
}

export function resizeHandleProps(h: ResizeHandle): HTMLAttributes<HTMLDivElement> {
  const sign = h.edge === "right" ? 1 : -1;
  return {
    role: "separator",
    tabIndex: 0,
    "aria-orientation": "vertical",
    "aria-label": h.label,
    "aria-valuenow": h.width,
    "aria-valuemin": h.min,
    "aria-valuemax": h.max,
    title: "Drag to resize · double-click for the usual width",
    onDoubleClick: () => h.set(h.standard),
    onKeyDown: (e: KeyboardEvent) => {
      const map: Record<string, number> = { Enter: h.standard, ArrowLeft: h.width - sign * h.step, ArrowRight: h.width + sign * h.step, Home: h.min, End: h.max };
      if (e.key in map) {
        e.preventDefault();
        h.set(map[e.key]!);
      }
    },
    onPointerDown: (e: ReactPointerEvent) => {
      if (e.button !== 0) return;
      if (h.keepFocus) e.preventDefault();
      const x0 = e.clientX;
      const w0 = h.width;
      const move = (ev: PointerEvent) => h.set(w0 + sign * (ev.clientX - x0));
      const up = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
      };
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
    },
  };
}

export function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}
