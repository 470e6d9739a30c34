import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useEnvironment } from "../../shared/environment";
import { CHECKPOINT_KIND_LABELS } from "../../shared/helpers/labels";
import { isMac, showGlobalShortcut, showInAppShortcut } from "../../shared/helpers/platform";
import { defaultGlobalShortcuts } from "../../shared/helpers/platform";
import { fullDateTime, hourMinute } from "../../shared/helpers/time";
import { uiStore } from "../../main/ui-store";
import { branches, marks, spots } from "../working";
import { forestFor, isEmptyFilter } from "./forest";
import type { StreamSession } from "./sessions";
import { ThoughtRow } from "./ThoughtRow";
import { buildTimeline, dayLabel, placeItems, readerRows } from "./timeline";
import type { Spot, StreamFilter } from "./types";
import { rootCount } from "./sessions";

export const STICK_PX = 80;
export const EDGE_PX = 1200;
export const TRIM_AT = 400;

interface Props {
  session: StreamSession;
  panel: string;
  filter: StreamFilter | null;
  reader: boolean;
  onScrolled?: () => void;
}

function useSession(s: StreamSession) {
  return useSyncExternalStore(
    (l) => s.subscribe(l),
    () => s.view,
  );
}

function useBranches() {
  return useSyncExternalStore(
    (l) => branches.subscribe(l),
    () => branches.changes,
  );
}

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

export function StreamView({ session, panel, filter, reader, onScrolled }: Props) {
  const v = useSession(session);
  const branchStamp = useBranches();
  const contextId = v.id;
  const win = v.win!;
  const head = v.head!;
  const box = useRef<HTMLDivElement>(null);
  const sticking = useRef(true);
  const restored = useRef(false);
  const lastKey = useRef<string | null>(null);
  const prevNewer = useRef(win.newer);
  const [newCount, setNewCount] = useState(0);
  const [flash, setFlash] = useState<string | null>(null);
  const keys = useEnvironment((s) => s.keys);
  const mark = useSyncExternalStore(
    (l) => marks.subscribe(l),
    () => marks.get(panel, contextId),
  );

  const forest = useMemo(() => forestFor(win.entries, win.links, isEmptyFilter(filter) ? null : filter, win.flat), [win.entries, win.links, win.flat, filter]);
  const files = useMemo(() => head.references.filter((r) => r.kind === "attachment"), [head.references]);
  const items = useMemo(
    () => buildTimeline({ roots: forest.roots, files, checkpoints: head.checkpoints, filter, older: win.older, newer: win.newer }),
    [forest, files, head.checkpoints, filter, win.older, win.newer],
  );
  const placed = useMemo(() => placeItems(items), [items]);
  const filtered = !isEmptyFilter(filter);
  // A new function whenever the set changes, so rows below redraw.
  const isOpen = useCallback((id: string) => branches.has(id), [branchStamp]);
  const onToggle = useCallback((id: string) => {
    if (!filtered) branches.toggle(id);
  }, [filtered]);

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
      const el = spot && !spot.atEnd ? b.querySelector<HTMLElement>(`[data-key="${CSS.escape(spot.key)}"]`) : null;
      if (spot && el) {
        b.scrollTop += el.getBoundingClientRect().top - b.getBoundingClientRect().top - spot.offset;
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
      const spot = spots.get(panel, contextId);
      const el = spot ? b.querySelector<HTMLElement>(`[data-key="${CSS.escape(spot.key)}"]`) : null;
      if (spot && el) {
        const diff = el.getBoundingClientRect().top - b.getBoundingClientRect().top - spot.offset;
        if (Math.abs(diff) > 1) b.scrollTop += diff;
      }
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
      const spot = spots.get(panel, session.id);
      const el = spot ? b.querySelector<HTMLElement>(`[data-key="${CSS.escape(spot.key)}"]`) : null;
      if (spot && el) {
        const diff = el.getBoundingClientRect().top - b.getBoundingClientRect().top - spot.offset;
        if (Math.abs(diff) > 1) b.scrollTop += diff;
      }
    });
    ro.observe(b);
    return () => ro.disconnect();
  }, [session, panel]);

  // Load more as the reader nears either edge.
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

  // Reader mode: a keyboard cursor over the rows.
  const rows = useMemo(
    () => (reader ? readerRows(forest.roots, forest.answers, forest.children, (id) => filtered || forest.pruned(id) || isOpen(id)) : []),
    [reader, forest, filtered, isOpen],
  );
  const rootCursor = useCallback(
    (id: string) => {
      let cur = id;
      for (let i = 0; i < 200; i++) {
        const up = forest.parentOf(cur) ?? forest.answerOf(cur);
        if (!up) break;
        cur = up;
      }
      const e = forest.byId.get(cur);
      return e ? `${e.created_at}:${e.id}` : null;
    },
    [forest],
  );
  const setMark = useCallback((id: string) => marks.set(panel, contextId, { id, cursor: rootCursor(id) }), [panel, contextId, rootCursor]);
  const reveal = (id: string) => {
    const b = box.current;
    const el = b?.querySelector<HTMLElement>(`[data-entry="${CSS.escape(id)}"] > .qm-thought-line`);
    if (!b || !el) return;
    const r = el.getBoundingClientRect();
    const br = b.getBoundingClientRect();
    if (r.top < br.top + 40 || r.height > b.clientHeight - 56) b.scrollTop += r.top - br.top - 40;
    else if (r.bottom > br.bottom - 16) b.scrollTop += r.bottom - br.bottom + 16;
  };
  useEffect(() => {
    if (!reader || rows.length === 0) return;
    if (mark && rows.some((r) => r.entry.id === mark.id)) return;
    const b = box.current;
    const top = (b?.getBoundingClientRect().top ?? 0) + 40;
    const first = rows.find((r) => {
      const el = b?.querySelector<HTMLElement>(`[data-entry="${CSS.escape(r.entry.id)}"]`);
      return el && el.getBoundingClientRect().bottom > top;
    });
    setMark((first ?? rows[0]!).entry.id);
  }, [reader, rows.length > 0]);
  useEffect(() => {
    if (reader) box.current?.focus();
  }, [reader]);
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!reader || e.target !== box.current) return;
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const i = mark ? rows.findIndex((r) => r.entry.id === mark.id) : -1;
    if (i < 0) {
      if (rows[0]) setMark(rows[0].entry.id);
      return;
    }
    const j = i + (e.key === "ArrowDown" ? 1 : -1);
    if (j < 0) {
      void session.older();
      return;
    }
    if (j >= rows.length) {
      void session.newer();
      return;
    }
    setMark(rows[j]!.entry.id);
    requestAnimationFrame(() => reveal(rows[j]!.entry.id));
  };
  const onMouseDown = (e: React.MouseEvent) => {
    if (!reader) return;
    const el = (e.target as HTMLElement).closest<HTMLElement>("[data-entry]");
    if (el?.dataset.entry) setMark(el.dataset.entry);
  };

  // A flash for a thought that was jumped to.
  useEffect(() => {
    if (!flash) return;
    const t = setTimeout(() => setFlash(null), 1800);
    return () => clearTimeout(t);
  }, [flash]);

  const mac = isMac();
  const capture = keys?.capture ?? defaultGlobalShortcuts(mac).capture;
  const empty = items.length === 0 && !win.older && !win.newer;
  return (
    <div className="qm-stream-wrap">
      <div
        className="qm-stream"
        ref={box}
        tabIndex={reader ? 0 : -1}
        data-reader={reader || undefined}
        data-testid="stream"
        onScroll={onScroll}
        onKeyDown={onKeyDown}
        onMouseDown={onMouseDown}
      >
        <div ref={topMark} className="qm-edge" aria-hidden />
        {v.loadingOlder ? <p className="qm-loading-line">Loading…</p> : null}
        {empty ? (
          <p className="qm-stream-empty">
            {filtered
              ? "Nothing here right now."
              : `Nothing here yet. Write below, or capture from anywhere with ${showGlobalShortcut(capture, mac)} and it lands here. Paste a screenshot to keep it with your thoughts. Take a checkpoint (${showInAppShortcut("Ctrl+S", mac)}) to mark where you stopped, so you can pick this up again.`}
          </p>
        ) : null}
        {placed.map(({ item, newDay, groupStart, gapAbove, separator }) => (
          <div key={item.key}>
            {newDay ? (
              <div className="qm-day" title={fullDateTime(item.at)}>
                {dayLabel(item.at)}
              </div>
            ) : null}
            {gapAbove ? <div className={separator ? "qm-gap qm-gap-line" : "qm-gap"} /> : null}
            <div data-item="" data-key={item.key} data-cursor={item.cursor} data-flash={flash === item.id || undefined}>
              {item.type === "note" ? (
                <ThoughtRow
                  entry={item.entry}
                  depth={0}
                  forest={forest}
                  stamp={forest.stamp(item.id)}
                  isOpen={isOpen}
                  onToggle={onToggle}
                  markedId={reader ? (mark?.id ?? null) : null}
                  showTime={groupStart}
                  filtered={filtered}
                  reader={reader}
                />
              ) : item.type === "file" ? (
                <div className="qm-file-row">
                  <span className="qm-thought-time" data-shown={groupStart || undefined}>
                    {hourMinute(item.at)}
                  </span>
                  📎 {item.ref.title}
                </div>
              ) : (
                <button
                  type="button"
                  className="qm-cp-row"
                  title="View this checkpoint"
                  onClick={() => uiStore.getState().openDialog({ type: "view-checkpoint", id: item.id })}
                >
                  ◆ {CHECKPOINT_KIND_LABELS[item.checkpoint.kind] ?? item.checkpoint.kind} {hourMinute(item.at)}
                  {item.checkpoint.note ? <span className="qm-cp-note"> {item.checkpoint.note}</span> : null}
                </button>
              )}
            </div>
          </div>
        ))}
        {v.loadingNewer ? <p className="qm-loading-line">Loading…</p> : null}
        <div ref={bottomMark} className="qm-edge" aria-hidden />
      </div>
      {newCount > 0 || win.newer ? (
        <button
          type="button"
          className="qm-new-btn"
          onClick={() => {
            sticking.current = true;
            setNewCount(0);
            if (win.newer) void session.jumpToLatest();
            else box.current?.scrollTo({ top: box.current.scrollHeight, behavior: "smooth" });
          }}
        >
          {win.newer ? "Jump to latest" : `${newCount} new`}
        </button>
      ) : null}
    </div>
  );
}
