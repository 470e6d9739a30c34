// Keeping the reader's place in a stream panel: the live end sticks while the reader is there,
// otherwise the item they were at stays where it was through loads, trims and resizes; the
// place is remembered per panel and context and taken up again when the panel comes back.

import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { spots } from "./instances";
import type { StreamSession } from "./sessions";
import { rootCount } from "./sessions";
import type { TimelineItem } from "./timeline";
import type { Spot, StreamFilter, StreamWindow } from "./types";

export const STICK_PX = 80;
export const TRIM_AT = 400;

/** The first item whose bottom lies below the box's top, by binary search over the items. */
function findSpot(box: HTMLElement, items: HTMLElement[], atEnd: boolean): Spot | null {
  if (items.length === 0) return null;
  const top = box.getBoundingClientRect().top;
  let lo = 0;
  let hi = items.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (items[mid]!.getBoundingClientRect().bottom > top) hi = mid;
    else lo = mid + 1;
  }
  const el = items[lo]!;
  return { key: el.dataset.key!, cursor: el.dataset.cursor!, offset: Math.round(el.getBoundingClientRect().top - top), atEnd };
}

/** How far the spot's item has moved from where the spot had it; null when the item is not drawn. */
function drift(box: HTMLElement, spot: Spot): number | null {
  const el = box.querySelector<HTMLElement>(`[data-key="${CSS.escape(spot.key)}"]`);
  return el ? el.getBoundingClientRect().top - box.getBoundingClientRect().top - spot.offset : null;
}

/** Scrolls the spot's item back to where it was, ignoring sub-pixel moves. */
function holdSpot(box: HTMLElement, spot: Spot | null): void {
  const d = spot ? drift(box, spot) : null;
  if (d !== null && Math.abs(d) > 1) box.scrollTop += d;
}

export interface PlaceKeepingInput {
  box: RefObject<HTMLDivElement | null>;
  session: StreamSession;
  panel: string;
  contextId: string;
  reader: boolean;
  filter: StreamFilter | null;
  items: readonly TimelineItem[];
  win: StreamWindow;
  onScrolled?: () => void;
}

export interface PlaceKeeping {
  onScroll(): void;
  /** Thoughts that arrived below while the reader was elsewhere. */
  newCount: number;
  /** The "new" and "Jump to latest" button: back to the live end. */
  toLatest(): void;
}

export function usePlaceKeeping({ box, session, panel, contextId, reader, filter, items, win, onScrolled }: PlaceKeepingInput): PlaceKeeping {
  const sticking = useRef(true);
  const restored = useRef(false);
  const lastKey = useRef<string | null>(null);
  const prevNewer = useRef(win.newer);
  const [newCount, setNewCount] = useState(0);

  const itemEls = () => [...(box.current?.querySelectorAll<HTMLElement>("[data-item]") ?? [])];
  const toBottom = () => {
    const b = box.current;
    if (b) b.scrollTop = b.scrollHeight;
  };

  // Reset place keeping when the context or panel changes.
  useLayoutEffect(() => {
    restored.current = false;
    sticking.current = true;
    lastKey.current = null;
    setNewCount(0);
  }, [contextId, panel, reader]);

  useLayoutEffect(() => {
    const b = box.current;
    if (!b) return;
    const lastItemKey = items.length ? items[items.length - 1]!.key : null;
    if (!restored.current) {
      if (items.length === 0) return;
      restored.current = true;
      const spot = spots.get(panel, contextId);
      const d = spot && !spot.atEnd ? drift(b, spot) : null;
      if (d !== null) {
        b.scrollTop += d;
        sticking.current = false;
      } else {
        toBottom();
        sticking.current = !win.newer;
      }
      if (b.clientHeight > 0) {
        const now = findSpot(b, itemEls(), sticking.current);
        if (now) spots.set(panel, contextId, now);
      }
      lastKey.current = lastItemKey;
      prevNewer.current = win.newer;
      return;
    }
    if (sticking.current && !win.newer) {
      toBottom();
      if (rootCount(win) > TRIM_AT) session.trimOldest();
    } else {
      holdSpot(b, spots.get(panel, contextId));
      if (!prevNewer.current && !win.newer && lastKey.current && lastItemKey !== lastKey.current) {
        const i = items.findIndex((x) => x.key === lastKey.current);
        if (i >= 0) setNewCount((n) => n + items.length - 1 - i);
      }
    }
    lastKey.current = lastItemKey;
    prevNewer.current = win.newer;
  }, [items, win, panel, contextId, session]);

  // Filters start again from the live end.
  useEffect(() => {
    sticking.current = !win.newer;
    setNewCount(0);
    toBottom();
  }, [filter]);

  const onScroll = () => {
    const b = box.current;
    if (!b) return;
    const atEnd = !win.newer && b.scrollHeight - b.scrollTop - b.clientHeight < STICK_PX;
    sticking.current = atEnd;
    if (atEnd && newCount) setNewCount(0);
    const spot = findSpot(b, itemEls(), atEnd);
    if (spot && b.clientHeight > 0) spots.set(panel, contextId, spot);
    onScrolled?.();
  };

  // Size changes keep the end or the anchor.
  useEffect(() => {
    const b = box.current;
    if (!b || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      if (sticking.current && !session.view.win?.newer) {
        toBottom();
        return;
      }
      // Otherwise the item the reader was at stays where it was.
      holdSpot(b, spots.get(panel, session.id));
    });
    ro.observe(b);
    return () => ro.disconnect();
  }, [session, panel]);

  // The composer asks for the live end before it writes.
  useEffect(() => {
    const on = (e: Event) => {
      const d = (e as CustomEvent).detail as { contextId?: string; panel?: string } | null;
      if (d?.contextId !== contextId || d?.panel !== panel) return;
      sticking.current = true;
      setNewCount(0);
      if (session.view.win?.newer) void session.jumpToLatest();
      else toBottom();
    };
    window.addEventListener("qm:scroll-latest", on);
    return () => window.removeEventListener("qm:scroll-latest", on);
  }, [contextId, panel, session]);

  const toLatest = () => {
    sticking.current = true;
    setNewCount(0);
    if (win.newer) void session.jumpToLatest();
    else box.current?.scrollTo({ top: box.current.scrollHeight, behavior: "smooth" });
  };

  return { onScroll, newCount, toLatest };
}
