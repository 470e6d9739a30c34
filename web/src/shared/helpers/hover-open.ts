// Opening what a drag holds still over: a closed folder or a collapsed task opens once the pointer
// has stayed on it for half a second, so that a drop can reach what lies inside without letting go.
// Moving to anything else restarts the wait; the drag's end stops it.

export const OPEN_AFTER_MS = 500;

export interface HoverOpener {
  /** The closed item now under the pointer, or null when there is none (or it is open already). */
  over(id: string | null): void;
  /** The drag ended or was cancelled: nothing opens any more. */
  stop(): void;
}

export function hoverOpener(open: (id: string) => void, after = OPEN_AFTER_MS): HoverOpener {
  let held: string | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const clear = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  return {
    over(id) {
      if (id === held) return;
      clear();
      held = id;
      if (id !== null) timer = setTimeout(() => ((timer = undefined), open(id)), after);
    },
    stop() {
      clear();
      held = null;
    },
  };
}
