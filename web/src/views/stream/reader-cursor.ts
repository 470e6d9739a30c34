// Reader mode's keyboard cursor over the rows of a stream panel: the arrows walk the rows as
// they show, loading more at either end; a click puts the cursor on the row clicked.

import { useCallback, useEffect, useMemo, useSyncExternalStore, type RefObject } from "react";
import type React from "react";
import { marks } from "../working";
import type { Forest } from "./forest";
import type { StreamSession } from "./sessions";
import { readerRows } from "./timeline";

export interface ReaderCursorInput {
  box: RefObject<HTMLDivElement | null>;
  session: StreamSession;
  panel: string;
  contextId: string;
  reader: boolean;
  forest: Forest;
  filtered: boolean;
  isOpen: (id: string) => boolean;
}

export function useReaderCursor({ box, session, panel, contextId, reader, forest, filtered, isOpen }: ReaderCursorInput) {
  const mark = useSyncExternalStore(
    (l) => marks.subscribe(l),
    () => marks.get(panel, contextId),
  );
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
  return { markedId: mark?.id ?? null, onKeyDown, onMouseDown };
}
