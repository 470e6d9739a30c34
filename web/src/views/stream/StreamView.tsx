import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useStore } from "zustand";
import { useGlobalShortcut } from "../../shared/environment";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { branches } from "./instances";
import { useEdgeLoading } from "./edge-loading";
import { forestFor, isEmptyFilter, type CleanCounts } from "./forest";
import { ShownStreamContext } from "./shown-stream";
import { centredTop, clearJump, jumps, jumpStep } from "./jump";
import { usePlaceKeeping } from "./place-keeping";
import { useReaderCursor } from "./reader-cursor";
import type { StreamSession } from "./sessions";
import { buildTimeline, placeItems } from "./timeline";
import { TimelineRow } from "./TimelineRow";
import type { StreamFilter } from "./types";
import "./stream.css";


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

export function StreamView({ session, panel, filter, reader, onScrolled }: Props) {
  const v = useSession(session);
  const branchStamp = useBranches();
  const contextId = v.id;
  const win = v.win!;
  const head = v.head!;
  const box = useRef<HTMLDivElement>(null);
  const [flash, setFlash] = useState<{ id: string; n: number } | null>(null);
  const jump = useStore(jumps, (s) => s.request);
  const reloadedFor = useRef<number | null>(null);
  const capture = useGlobalShortcut("capture");

  const forest = useMemo(() => forestFor(win.entries, win.links, isEmptyFilter(filter) ? null : filter, win.flat), [win.entries, win.links, win.flat, filter]);
  const files = useMemo(() => head.references.filter((r) => r.kind === "attachment"), [head.references]);
  const items = useMemo(
    () => buildTimeline({ roots: forest.roots, files, checkpoints: head.checkpoints, filter, older: win.older, newer: win.newer }),
    [forest, files, head.checkpoints, filter, win.older, win.newer],
  );
  const placed = useMemo(() => placeItems(items), [items]);
  const filtered = !isEmptyFilter(filter);
  // What the boxes for new thoughts need to tell whether the filter will show what they add.
  const shown = useMemo(() => {
    const fc = head.filter_counts;
    const counts: CleanCounts = { all: { ...fc.all }, top: { ...fc.top }, notebooks: fc.notebooks, files: files.length };
    return { entries: win.entries, links: win.links, flat: win.flat, filter, counts };
  }, [win.entries, win.links, win.flat, filter, head.filter_counts, files.length]);
  // A new function whenever the set changes, so rows below redraw.
  const isOpen = useCallback((id: string) => branches.has(id), [branchStamp]);
  const onToggle = useCallback((id: string) => {
    if (!filtered) branches.toggle(id);
  }, [filtered]);

  const place = usePlaceKeeping({ box, session, panel, contextId, reader, filter, items, win, onScrolled });
  const { topMark, bottomMark } = useEdgeLoading(box, session, win);
  const cursor = useReaderCursor({ box, session, panel, contextId, reader, forest, filtered, isOpen });

  // A thought gone to from elsewhere: brought to the middle once it is drawn, the window loaded
  // around it once when it is not.
  useEffect(() => {
    const b = box.current;
    if (!jump || !b) return;
    const el = b.querySelector<HTMLElement>(`.qm-thought[data-entry="${CSS.escape(jump.entryId)}"]`);
    const step = jumpStep(jump, { contextId, panel, filtered: filtered || win.flat, ready: v.status === "ready", drawn: !!el, reloadedFor: reloadedFor.current });
    if (step === "show" && el) {
      const br = b.getBoundingClientRect();
      const er = el.getBoundingClientRect();
      // The day's sticky header covers the top of the stream.
      const day = b.querySelector<HTMLElement>(".qm-day")?.offsetHeight ?? 0;
      b.scrollTop = centredTop(b.scrollTop, br.top, b.clientHeight, er.top, er.height, day);
      setFlash({ id: jump.entryId, n: jump.n });
      clearJump(jump.n);
    } else if (step === "reload") {
      reloadedFor.current = jump.n;
      void session.jumpAround(jump.cursor);
    }
  }, [jump, v, placed, branchStamp, filtered, contextId, panel, session]);

  // A flash for a thought that was jumped to.
  useEffect(() => {
    if (!flash) return;
    const t = setTimeout(() => setFlash(null), 1800);
    return () => clearTimeout(t);
  }, [flash]);

  const mac = isMac();
  const empty = items.length === 0 && !win.older && !win.newer;
  return (
    <div className="qm-stream-wrap">
      <div
        className="qm-stream"
        ref={box}
        tabIndex={reader ? 0 : -1}
        data-reader={reader || undefined}
        data-testid="stream"
        onScroll={place.onScroll}
        onKeyDown={cursor.onKeyDown}
        onMouseDown={cursor.onMouseDown}
      >
        <div ref={topMark} className="qm-edge" aria-hidden />
        {v.loadingOlder ? <p className="qm-loading-line">Loading…</p> : null}
        {empty ? (
          <p className="qm-stream-empty">
            {filtered
              ? "Nothing here right now."
              : `Nothing here yet. Write below${capture ? `, or capture from anywhere with ${capture} and it lands here` : ""}. Paste a screenshot to keep it with your thoughts. Take a checkpoint (${showInAppShortcut("Ctrl+S", mac)}) to mark where you stopped, so you can pick this up again.`}
          </p>
        ) : null}
        <ShownStreamContext.Provider value={shown}>
          {placed.map((p) => (
            <TimelineRow
              key={p.item.key}
              placed={p}
              forest={forest}
              isOpen={isOpen}
              onToggle={onToggle}
              markedId={reader ? cursor.markedId : null}
              filtered={filtered}
              reader={reader}
              flashId={flash?.id ?? null}
            />
          ))}
        </ShownStreamContext.Provider>
        {v.loadingNewer ? <p className="qm-loading-line">Loading…</p> : null}
        <div ref={bottomMark} className="qm-edge" aria-hidden />
      </div>
      {place.newCount > 0 || win.newer ? (
        <button type="button" className="qm-new-btn" onClick={place.toLatest}>
          {win.newer ? "Jump to latest" : `${place.newCount} new`}
        </button>
      ) : null}
    </div>
  );
}
