// Loading more of a stream as the reader nears either edge of what is loaded.

import { useEffect, useRef, type RefObject } from "react";
import type { StreamSession } from "./sessions";
import type { StreamWindow } from "./types";

export const EDGE_PX = 1200;

/** Markers to draw above the first and below the last item. */
export function useEdgeLoading(box: RefObject<HTMLDivElement | null>, session: StreamSession, win: StreamWindow) {
  const topMark = useRef<HTMLDivElement>(null);
  const bottomMark = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const b = box.current;
    if (!b || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          const w = session.view;
          if (e.target === topMark.current && w.win?.older && !w.loadingOlder) void session.older();
          if (e.target === bottomMark.current && w.win?.newer && !w.loadingNewer) void session.newer();
        }
      },
      { root: b, rootMargin: `${EDGE_PX}px 0px` },
    );
    if (topMark.current) io.observe(topMark.current);
    if (bottomMark.current) io.observe(bottomMark.current);
    return () => io.disconnect();
    // Re-observing after each window change lets a marker that stays in range fire again.
  }, [session, win]);
  return { topMark, bottomMark };
}
