// The window-wide input a pointer drag follows while the button is held: the moves (the drag
// begins once the pointer has gone a few pixels from the press, so a click stays a click), the
// release, and the ways it is cancelled (the button found up, Escape, a cancelled pointer, the
// window losing focus).

const START_DISTANCE = 6;

export interface DragInput {
  /** Where the button went down. */
  from: { x: number; y: number };
  /** Once, when the pointer has gone far enough. */
  start(): void;
  moved(x: number, y: number): void;
  up(): void;
  cancel(): void;
}

/** Starts listening; answers the function that stops. */
export function watchDragInput(h: DragInput): () => void {
  let started = false;
  const move = (e: PointerEvent) => {
    if ((e.buttons & 1) === 0) return h.cancel();
    h.moved(e.clientX, e.clientY);
    if (!started && Math.hypot(e.clientX - h.from.x, e.clientY - h.from.y) >= START_DISTANCE) {
      started = true;
      h.start();
    }
  };
  const up = () => h.up();
  const cancel = () => h.cancel();
  const key = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    h.cancel();
  };
  window.addEventListener("pointermove", move, true);
  window.addEventListener("pointerup", up, true);
  window.addEventListener("pointercancel", cancel, true);
  window.addEventListener("blur", cancel);
  window.addEventListener("keydown", key, true);
  return () => {
    window.removeEventListener("pointermove", move, true);
    window.removeEventListener("pointerup", up, true);
    window.removeEventListener("pointercancel", cancel, true);
    window.removeEventListener("blur", cancel);
    window.removeEventListener("keydown", key, true);
  };
}
