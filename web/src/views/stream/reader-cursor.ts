// Reader mode's keyboard cursor over the rows of a stream panel: the Reader keys walk the rows
// as they show (loading more at either end) and act on the marked thought; a click puts the
// cursor on the row clicked.

import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore, type RefObject } from "react";
import type React from "react";
import { errorText } from "../../shared/command-error";
import { toast } from "../../shared/toasts";
import { registerReaderHandler, type ReaderShortcut, uiStore } from "../../main/hooks";
import { branches, edits, marks } from "./instances";
import { boxes, openBox } from "./boxes";
import { deleteAtOnce, undoLastDeletion } from "./deletion";
import type { Forest } from "./forest";
import { callsTo, nextTypeStep, TYPE_REFUSALS, typeStepOf, type ThoughtModel, type TypeStep } from "./item-actions";
import type { StreamSession } from "./sessions";
import { readerRows } from "./timeline";
import { runCall } from "./ThoughtRow";

export const CLEAR_FILTER_TEXT = "Clear the filter to add a thought below.";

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

/** Quick repeats of the type keys add up: each starts from the step the last one asked for. */
const pendingType = new Map<string, { step: TypeStep; model: ThoughtModel; queue: Promise<void> }>();

function stepType(id: string, current: ThoughtModel, delta: number): void {
  const pending = pendingType.get(id);
  const from = pending?.model ?? current;
  const fromStep = pending?.step ?? typeStepOf(from);
  if (!fromStep) return;
  const step = nextTypeStep(fromStep, delta);
  const { calls, model } = callsTo(step, from);
  const queue = (pending?.queue ?? Promise.resolve()).then(async () => {
    for (const c of calls) {
      try {
        await runCall(id, c);
      } catch (e) {
        toast.error(errorText(e));
        pendingType.delete(id);
        return;
      }
    }
  });
  const entry = { step, model, queue };
  pendingType.set(id, entry);
  void queue.then(() => {
    if (pendingType.get(id) === entry) pendingType.delete(id);
  });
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

  // The handler reads the latest rows and mark through a ref, so it is registered once.
  const live = useRef({ rows, mark, forest, filtered });
  live.current = { rows, mark, forest, filtered };

  useEffect(() => {
    if (!reader) return;
    const move = (delta: number) => {
      const { rows, mark } = live.current;
      const i = mark ? rows.findIndex((r) => r.entry.id === mark.id) : -1;
      if (i < 0) {
        if (rows[0]) setMark(rows[0].entry.id);
        return;
      }
      const j = i + delta;
      if (j < 0) return void session.older();
      if (j >= rows.length) return void session.newer();
      setMark(rows[j]!.entry.id);
      requestAnimationFrame(() => reveal(rows[j]!.entry.id));
    };
    const handler = (id: ReaderShortcut): boolean => {
      const { rows, mark, forest, filtered } = live.current;
      if (id === "prevThought" || id === "nextThought") {
        move(id === "nextThought" ? 1 : -1);
        return true;
      }
      if (id === "undoDelete") {
        void undoLastDeletion(contextId, panel).then((restored) => {
          if (!restored) return;
          setTimeout(() => {
            if (!session.view.win?.entries.some((e) => e.id === restored)) {
              const m = marks.get(panel, contextId);
              if (m?.cursor) void session.jumpAround(m.cursor);
            }
          }, 600);
        });
        return true;
      }
      const entry = mark ? forest.byId.get(mark.id) : undefined;
      if (!entry) return true;
      const question = forest.answerOf(entry.id);
      switch (id) {
        case "prevType":
        case "nextType": {
          if (question) toast.info(TYPE_REFUSALS.answer);
          else if (entry.moved_to) toast.info(TYPE_REFUSALS.moved);
          else if (!typeStepOf(entry) && !pendingType.has(entry.id)) toast.info(TYPE_REFUSALS.other);
          else stepType(entry.id, entry, id === "nextType" ? 1 : -1);
          return true;
        }
        case "editThought":
          edits.start(entry);
          boxes.setState({ focusEdit: entry.id });
          return true;
        case "addBelow":
          if (entry.moved_to) return true;
          if (question || entry.kind === "question") openBox(question ?? entry.id, "answer");
          else if (filtered) toast.info(CLEAR_FILTER_TEXT);
          else {
            branches.open(entry.id);
            openBox(entry.id, "below");
          }
          return true;
        case "toggleBranch": {
          if (forest.children(entry.id).length > 0) {
            if (!filtered) branches.toggle(entry.id);
          } else {
            const parent = forest.parentOf(entry.id);
            if (parent && !filtered) {
              branches.close(parent);
              setMark(parent);
            }
          }
          return true;
        }
        case "deleteThought": {
          const gone = new Set<string>([entry.id]);
          const stack = [entry.id];
          while (stack.length) {
            const cur = stack.pop()!;
            for (const c of forest.children(cur)) if (!gone.has(c.id)) gone.add(c.id), stack.push(c.id);
          }
          const answersKept = [...gone].flatMap((g) => forest.answers(g)).filter((a) => !gone.has(a.id)).length;
          const below = gone.size - 1;
          const parent = forest.parentOf(entry.id);
          const i = rows.findIndex((r) => r.entry.id === entry.id);
          const after = rows.slice(i + 1).find((r) => !gone.has(r.entry.id));
          const before = rows.slice(0, Math.max(0, i)).reverse().find((r) => !gone.has(r.entry.id));
          const nextId = parent && rows.some((r) => r.entry.id === parent) ? parent : (after ?? before)?.entry.id;
          const next = nextId ? { id: nextId, cursor: rootCursor(nextId) } : null;
          if (below === 0 && answersKept === 0) void deleteAtOnce(panel, contextId, entry.id, next);
          else uiStore.getState().openDialog({ type: "delete-thought", panel, contextId, entryId: entry.id, next, label: entry.body, below, answersKept });
          return true;
        }
      }
      return false;
    };
    return registerReaderHandler(panel, handler);
  }, [reader, panel, contextId, session, setMark, rootCursor]);

  const onMouseDown = (e: React.MouseEvent) => {
    if (!reader) return;
    const el = (e.target as HTMLElement).closest<HTMLElement>("[data-entry]");
    if (el?.dataset.entry) setMark(el.dataset.entry);
  };
  return { markedId: mark?.id ?? null, onKeyDown: undefined, onMouseDown };
}
