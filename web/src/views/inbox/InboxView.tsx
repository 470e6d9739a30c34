// The Inbox: every capture not yet filed or archived, as a task tree worked through with the
// keyboard or by dragging. Each change is one command; the list is read again whenever the
// change client says Inbox data changed.

import { Fragment, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Archive, Star, Trash2, X } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { runAndReport, toast } from "../../shared/toasts";
import { app, useContextList, uiStore, useUi } from "../../main/hooks";
import { registerFocusHome } from "../../ui/focus";
import type { MoreItem } from "../../ui/Menu";
import { useTaskDrag } from "./drag";
import { anchorShift, archivedText, DELETED_ONE, emptyHint, HAS_SUBTASKS, indentOf, movingText, starFor, startedText, type SeenRow } from "./logic";
import { createEdits, createStepGuard, inboxStore, useInbox } from "./store";
import { SendField } from "./SendField";
import { TaskRow, taskRowId, type RowActions } from "./TaskRow";
import {
  affectedIds,
  beforeRemoval,
  buildTree,
  click,
  EMPTY_SELECTION,
  inProgressStrip,
  keyAction,
  keyboardMove,
  nextStep,
  reconcile,
  sectionRoots,
  selectAll,
  selectOne,
  stepOf,
  stepSelection,
  taskLabel,
  topMost,
  treeRows,
  type KeyAction,
  type MoveRequest,
  type Row,
  type Section,
  type Selection,
  type Step,
  type TaskNode,
  type TaskTree,
  type TaskView,
} from "./tree";
import "./inbox.css";

const edits = createEdits({ edit: (id, text, expected) => api.capture.edit(id, text, expected), error: (t) => toast.error(t) });

const isTextField = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.isContentEditable || el.tagName === "TEXTAREA" || (el.tagName === "INPUT" && (el as HTMLInputElement).type !== "button"));

const later = (f: () => void) => setTimeout(f, 0);
const stepIn = (tree: TaskTree) => (id: string) => {
  const n = tree.byId.get(id);
  return n ? stepOf(n.view.capture) : undefined;
};

function useInboxList(): TaskView[] | null {
  const stamp = useContextList((s) => s.stamps.inbox);
  const [views, setViews] = useState<TaskView[] | null>(null);
  const req = useRef(0);
  useEffect(() => {
    const n = ++req.current;
    api.capture.list({ state: "inbox", limit: -1 }).then(
      (v) => n === req.current && setViews(v),
      (e) => n === req.current && toast.error(errorText(e)),
    );
  }, [stamp]);
  return views;
}

function KeyHints() {
  const mac = isMac();
  const k = (s: string) => showInAppShortcut(s, mac);
  const hints: Array<[string[], string]> = [
    [["j", "k"], "move"],
    [["Space"], "next state"],
    [["a"], "subtask"],
    [["e"], "edit"],
    [[k("Ctrl+↑"), k("Ctrl+↓")], "reorder"],
    [[k("Ctrl+]"), k("Ctrl+[")], "nest / un-nest"],
    [["p"], "★"],
    [["f"], "file"],
    [["n"], "new context"],
    [["x"], "archive"],
    [["Del"], "delete"],
  ];
  return (
    <div className="qm-inbox-hints">
      {hints.map(([keys, word]) => (
        <span key={word}>
          {keys.map((key) => (
            <kbd key={key}>{key}</kbd>
          ))}{" "}
          {word}
        </span>
      ))}
    </div>
  );
}

const sent = (p: Promise<unknown>) =>
  p.then(
    () => true,
    (e) => (toast.error(errorText(e)), false),
  );

function AddField({ onFocusList }: { onFocusList: () => void }) {
  const [text, setText] = useState("");
  return (
    <SendField
      className="qm-input qm-inbox-add"
      placeholder="Add to the Inbox…"
      aria-label="Add to the Inbox"
      text={text}
      setText={setText}
      onEscape={onFocusList}
      send={(t) => sent(api.capture.create({ text: t, source: "app" }))}
    />
  );
}

function SubtaskField({ parentId, indent, onClose }: { parentId: string; indent: number; onClose: () => void }) {
  const text = useInbox((s) => s.subtaskText[parentId] ?? "");
  const set = (t: string | ((now: string) => string)) =>
    inboxStore.getState().setSubtaskText(parentId, typeof t === "function" ? t(inboxStore.getState().subtaskText[parentId] ?? "") : t);
  return (
    <div className="qm-task-subfield" style={{ paddingLeft: indent }}>
      <SendField
        autoFocus
        className="qm-input"
        placeholder="Add a subtask…"
        aria-label="Add a subtask"
        text={text}
        setText={set}
        onEscape={onClose}
        onBlur={() => text.trim() === "" && onClose()}
        send={(t) => sent(api.capture.create({ text: t, source: "app", parent_id: parentId }))}
      />
    </div>
  );
}

export function InboxView() {
  const views = useInboxList();
  const tree = useMemo(() => buildTree(views ?? []), [views]);
  const collapsed = useInbox((s) => s.collapsed);
  const adding = useInbox((s) => s.adding);
  const drafts = useStore(edits.store, (s) => s.drafts);
  const rows = useMemo(() => treeRows(tree, collapsed), [tree, collapsed]);
  const [sel, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const selRef = useRef(sel);
  const setSel = useCallback((s: Selection | ((s: Selection) => Selection)) => {
    const next = typeof s === "function" ? s(selRef.current) : s;
    selRef.current = next;
    setSelection(next);
  }, []);
  const list = useRef<HTMLDivElement>(null);
  const view = useRef<HTMLElement>(null);
  const dialog = useUi((s) => s.dialog);
  const mac = isMac();

  const focusList = useCallback(() => list.current?.focus({ preventScroll: true }), []);
  const refocus = useCallback(() => {
    later(() => {
      if (uiStore.getState().dialog || isTextField(document.activeElement)) return;
      focusList();
    });
  }, [focusList]);

  // The selection follows the rows; tasks removed behind a dialog hand the focus on as if
  // they had been removed here.
  const prevTree = useRef<TaskTree>(tree);
  const prevRows = useRef<Row[]>(rows);
  const pendingRemoval = useRef<Set<string> | null>(null);
  useLayoutEffect(() => {
    const gone = pendingRemoval.current;
    let s = selRef.current;
    if (gone && [...gone].every((id) => !tree.byId.has(id))) {
      s = beforeRemoval(s, prevRows.current, gone);
      pendingRemoval.current = null;
    }
    setSel(reconcile(s, rows, tree, prevTree.current));
    prevTree.current = tree;
    prevRows.current = rows;
  }, [tree, rows, setSel]);

  const steps = useMemo(createStepGuard, []);
  const treeRef = useRef(tree);
  useLayoutEffect(() => {
    treeRef.current = tree;
    steps.seen(stepIn(tree));
  }, [tree, steps]);

  // --- Keeping the place ---
  const seen = useRef<{ rows: SeenRow[]; atTop: boolean }>({ rows: [], atTop: true });
  const record = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const top = el.getBoundingClientRect().top;
    const out: SeenRow[] = [];
    for (const r of el.querySelectorAll<HTMLElement>("[data-task-row]")) {
      const b = r.getBoundingClientRect();
      if (b.bottom < top || b.top > top + el.clientHeight) continue;
      out.push({ id: r.dataset.taskRow!, offset: b.top - top });
    }
    seen.current = { rows: out, atTop: el.scrollTop <= 0 };
  }, []);
  const keepPlace = useCallback(() => {
    const el = list.current;
    if (!el) return;
    if (seen.current.atTop) el.scrollTop = 0;
    else {
      const top = el.getBoundingClientRect().top;
      const now = new Map<string, number>();
      for (const r of seen.current.rows) {
        const row = el.querySelector<HTMLElement>(`[data-task-row="${CSS.escape(r.id)}"]`);
        if (row) now.set(r.id, row.getBoundingClientRect().top - top);
      }
      const delta = anchorShift(seen.current.rows, now);
      if (delta !== 0) el.scrollTop += delta;
    }
    record();
  }, [record]);
  // A focused task that itself moved is brought into view; otherwise the rows stay put.
  const focusPlace = useRef<{ id: string; at: string } | null>(null);
  useLayoutEffect(() => {
    const id = selRef.current.focus;
    const f = id ? tree.byId.get(id) : undefined;
    const at = f ? `${f.view.capture.parent_id ?? ""} ${f.view.capture.position}` : "";
    const before = focusPlace.current;
    focusPlace.current = f && id ? { id, at } : null;
    if (before && f && before.id === id && before.at !== at) scrollFocused();
    else keepPlace();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows]);
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => keepPlace());
    ro.observe(el);
    const inner = el.firstElementChild;
    if (inner) ro.observe(inner);
    return () => ro.disconnect();
  }, [keepPlace, views === null]);
  const scrollFocused = () => {
    const id = selRef.current.focus;
    if (!id) return;
    list.current?.querySelector(`[data-task-row="${CSS.escape(id)}"]`)?.scrollIntoView({ block: "nearest" });
    record();
  };
  useLayoutEffect(() => scrollFocused(), [sel.focus, sel.ids]);

  // The list holds the keyboard whenever no dialog is open: when the view comes up and after a
  // dialog closes. Only a field or control of this view that the person went to keeps it. What
  // had the focus elsewhere does not count: the rail's button keeps the focus of its click, and
  // the composer of the Working view, hidden in the same change that brought this view up,
  // loses it only when the engine gets to it, which may be before or after this runs.
  useEffect(() => {
    if (dialog) return;
    const a = document.activeElement;
    const mine = a instanceof HTMLElement && a !== document.body && !!view.current?.contains(a);
    if (mine && (!list.current?.contains(a) || isTextField(a))) return;
    focusList();
  }, [dialog, focusList, views === null]);
  useEffect(() => registerFocusHome("inbox", () => list.current), []);

  // --- Actions ---
  const node = (id: string | null) => (id ? tree.byId.get(id) : undefined);
  const selected = () => sel.ids.filter((id) => tree.byId.has(id));

  const setStep = (ids: string[], step: Step) =>
    void runAndReport<unknown>(() => (ids.length === 1 ? api.capture.update(ids[0]!, { step }) : api.capture.updateMany(ids, { step })));
  const cycle = (ids: string[], from: TaskNode) => {
    const step = nextStep(stepOf(from.view.capture));
    if (!steps.begin(ids, step)) return;
    const one = ids.length === 1 ? ids[0]! : null;
    void runAndReport(async () => (await (one ? api.capture.update(one, { step }) : api.capture.updateMany(ids, { step })), true)).then((ok) =>
      steps.answered(ids, ok === true, stepIn(treeRef.current)),
    );
  };
  const setStar = (ids: string[], priority: boolean) =>
    void runAndReport<unknown>(() => (ids.length === 1 ? api.capture.update(ids[0]!, { priority }) : api.capture.updateMany(ids, { priority })));

  const move = async (mv: MoveRequest) => {
    const ok = await runAndReport(async () => (await api.capture.move(mv), true));
    if (ok && mv.place === "inside" && mv.target_id) inboxStore.getState().expand([mv.target_id]);
  };

  const archive = async (ids: string[]) => {
    if (ids.length === 0) return;
    setSel(beforeRemoval(selRef.current, rows, affectedIds(tree, ids)));
    const n = await runAndReport(() => api.capture.dismiss(ids));
    if (n !== undefined) toast.info(archivedText(Number(n) || 0));
  };
  const remove = async (ids: string[]) => {
    const affected = affectedIds(tree, ids);
    if (affected.size === 0) return;
    if (affected.size > 1) {
      pendingRemoval.current = affected;
      uiStore.getState().openDialog({ type: "delete-tasks", ids, count: affected.size });
      return;
    }
    setSel(beforeRemoval(selRef.current, rows, affected));
    const n = await runAndReport(() => api.capture.remove(ids));
    if (n !== undefined) toast.info(DELETED_ONE);
  };

  const fileTask = (id: string) => {
    const n = node(id);
    if (!n) return;
    if (n.children.length > 0) return void toast.error(HAS_SUBTASKS);
    uiStore.getState().openDialog({ type: "file-capture", capture: n.view });
  };
  const startContext = async (id: string) => {
    const n = node(id);
    if (!n) return;
    if (n.children.length > 0) return void toast.error(HAS_SUBTASKS);
    const made = await runAndReport(() => api.capture.startContext(id));
    if (made) toast.info(startedText(made.title ?? ""));
  };
  const openEditor = (id: string) => {
    const n = node(id);
    if (!n || n.view.capture.text.trim() === "") return;
    setSel(selectOne(id));
    edits.open(id, n.view.capture.text);
  };
  const addSubtask = (id: string) => {
    inboxStore.getState().expand([id]);
    setSel(selectOne(id));
    inboxStore.getState().setAdding(id);
  };
  const closeSubtask = () => {
    inboxStore.getState().setAdding(null);
    focusList();
  };

  const toggleCollapsed = (id: string) => inboxStore.getState().setCollapsed(id, !collapsed.has(id));

  const drag = useTaskDrag({
    list,
    tree,
    collapsed,
    expand: (id) => inboxStore.getState().expand([id]),
    commit: (mv) => void move(mv).then(refocus),
  });

  const act = (action: KeyAction, e: { preventDefault(): void; stopPropagation(): void }) => {
    const s = selRef.current;
    const consume = () => (e.preventDefault(), e.stopPropagation());
    switch (action) {
      case "clear-selection":
        if (s.ids.length > 1 && s.focus) {
          consume();
          setSel(selectOne(s.focus));
        }
        return;
      case "next":
      case "previous":
      case "extend-next":
      case "extend-previous":
        consume();
        return setSel(stepSelection(s, rows, action.endsWith("next") ? 1 : -1, action.startsWith("extend")));
      case "select-all":
        consume();
        return setSel(selectAll(s, rows));
    }
    const f = node(s.focus);
    if (!f) return;
    consume();
    const ids = selected();
    const one = ids.length === 1 ? ids[0]! : null;
    switch (action) {
      case "cycle":
        return cycle(ids, f);
      case "priority":
        return setStar(ids, starFor(ids.map((id) => tree.byId.get(id)!)));
      case "archive":
        return void archive(ids);
      case "delete":
        return void remove(ids);
      case "move-up":
      case "move-down":
      case "move-in":
      case "move-out": {
        const mv = keyboardMove(tree, s, action);
        return mv ? void move(mv) : undefined;
      }
      case "expand":
        if (f.children.length === 0) return;
        if (collapsed.has(f.id)) return inboxStore.getState().setCollapsed(f.id, false);
        return setSel(selectOne(f.children[0]!.id));
      case "collapse":
        if (f.children.length > 0 && !collapsed.has(f.id)) return inboxStore.getState().setCollapsed(f.id, true);
        if (f.parent) setSel(selectOne(f.parent.id));
        return;
      case "file":
        return one ? fileTask(one) : undefined;
      case "new-context":
        return one ? void startContext(one) : undefined;
      case "edit":
        return one ? openEditor(one) : undefined;
      case "add-subtask":
        return one ? addSubtask(one) : undefined;
    }
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (isTextField(e.target)) return;
    const t = e.target as HTMLElement;
    const onControl = t !== list.current && !!t.closest?.("button, a");
    const action = keyAction(e, onControl);
    if (!action) {
      if (e.key === " " && e.repeat && !onControl) e.preventDefault();
      return;
    }
    act(action, e);
  };

  const menu = (row: Row): MoreItem[] => {
    const c = row.node.view.capture;
    const edited = c.edited_text !== null && c.edited_text !== undefined;
    const then = (f: () => unknown) => () =>
      later(() => {
        void Promise.resolve(f()).finally(refocus);
      });
    const items: MoreItem[] = [];
    if (c.text.trim() !== "") items.push({ text: "Edit", act: then(() => openEditor(row.id)) });
    if (edited) items.push({ text: c.use_original ? "Use edited wording" : "Use original wording", act: then(() => runAndReport(() => api.capture.useWording(row.id, !c.use_original))) });
    items.push({ text: "Move under…", act: then(() => uiStore.getState().openDialog({ type: "move-tasks", ids: sel.ids.includes(row.id) ? selected() : [row.id] })) });
    if (row.node.parent) items.push({ text: "Move out one level", act: then(() => move({ ids: [row.id], place: "after", target_id: row.node.parent!.id })) });
    items.push("sep");
    if (row.node.children.length > 0) items.push({ text: "Has subtasks, so it can’t be filed", act: () => undefined, disabled: true });
    else {
      items.push({ text: "File into a context…", act: then(() => fileTask(row.id)) });
      items.push({ text: "Start a new context", act: then(() => startContext(row.id)) });
    }
    items.push("sep");
    items.push({ text: "Archive", act: then(() => archive([row.id])) });
    items.push({ text: "Delete", danger: true, act: then(() => remove([row.id])) });
    return items;
  };

  const rowActions: RowActions = {
    select: (id, mods) => {
      setSel(click(selRef.current, rows, id, mods));
      focusList();
    },
    toggleCollapsed,
    cycle: (id) => {
      const n = node(id);
      if (n) cycle([id], n);
    },
    star: (id) => {
      const n = node(id);
      if (n) setStar([id], !n.view.capture.priority);
    },
    openEditor,
    editText: (id, text) => edits.setText(id, text),
    saveEdit: async (id, force) => {
      const n = node(id);
      if (!n) return edits.drop(id);
      await edits.save(id, n.view.capture.text, force);
      if (!edits.store.getState().drafts[id]) refocus();
    },
    dropEdit: (id) => {
      edits.drop(id);
      refocus();
    },
    addSubtask,
    menu,
    play: (id) => void playVoice(node(id)?.view.capture),
    transcript: async (id, text) => !!(await runAndReport(async () => (await api.capture.setTranscript(id, text), true))),
    openContext: (id) => void app.switchTo(id),
    gripDown: (e, id) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const s = selRef.current;
      const ids = s.ids.includes(id) ? s.ids : [id];
      if (!s.ids.includes(id)) setSel(selectOne(id));
      drag.begin(ids, e.clientX, e.clientY);
    },
  };

  const strip = useMemo(() => inProgressStrip(tree), [tree]);
  const selSet = new Set(sel.ids);
  const bySection = (section: Section) => rows.filter((r) => r.section === section);
  const addingAfter = (() => {
    if (!adding || !tree.byId.has(adding)) return null;
    const at = rows.findIndex((r) => r.id === adding);
    if (at < 0) return null;
    let last = at;
    while (last + 1 < rows.length && rows[last + 1]!.depth > rows[at]!.depth) last++;
    return { after: rows[last]!.id, indent: indentOf(rows[at]!.depth) + 40 };
  })();

  const section = (which: Section) => {
    const roots = sectionRoots(tree, which);
    if (which === "done" && roots.length === 0) return null;
    return (
      <section className="qm-inbox-section" role="group" aria-label={which === "tasks" ? "Tasks" : "Done"} data-section={which}>
        <header className="qm-inbox-section-head">
          {/* A tree holds only groups and items: the group's name carries the heading's words. */}
          <h2 role="none">{which === "tasks" ? "Tasks" : "Done"}</h2>
          <span className="qm-count">{roots.length}</span>
          {which === "done" ? (
            <>
              <span className="qm-muted">Kept here until you archive or delete them.</span>
              <button type="button" className="qm-inbox-archive-done" onClick={() => void archive(roots.map((r) => r.id)).then(refocus)}>
                Archive all done
              </button>
            </>
          ) : null}
        </header>
        {which === "tasks" && roots.length === 0 ? <p className="qm-muted qm-inbox-none">Nothing left to do.</p> : null}
        {bySection(which).map((row) => (
          <Fragment key={row.id}>
            <TaskRow
              row={row}
              collapsed={collapsed.has(row.id)}
              selected={selSet.has(row.id)}
              focused={sel.focus === row.id}
              dragged={drag.view.ids.has(row.id)}
              drop={drag.view.drop}
              draft={drafts[row.id]}
              actions={rowActions}
            />
            {addingAfter?.after === row.id ? <SubtaskField parentId={adding!} indent={addingAfter.indent} onClose={closeSubtask} /> : null}
          </Fragment>
        ))}
        <div className="qm-inbox-end" data-drop-end={which} data-drop={drag.view.drop?.mark === `end:${which}` || undefined} />
      </section>
    );
  };

  const many = sel.ids.length > 1;
  const selNodes = selected().map((id) => tree.byId.get(id)!);
  return (
    <section className="qm-main qm-inbox" aria-label="Inbox" data-testid="inbox" ref={view}>
      <header className="qm-inbox-head">
        <div>
          <h1>Inbox</h1>
          <p className="qm-muted">What you captured without a context. Start, nest and reorder it, and file, archive or delete it whenever you like.</p>
        </div>
        <button type="button" className="qm-inbox-archived" title="Tasks you archived are in the Archive, under Inbox tasks" onClick={() => app.showView("archive")}>
          <Archive size={14} aria-hidden /> Archived tasks
        </button>
      </header>
      <AddField onFocusList={focusList} />
      {strip.length > 0 ? (
        <div className="qm-inbox-strip" aria-label="In progress">
          <span className="qm-inbox-strip-label">In progress</span>
          {strip.map(({ node: n, parentLabel }) => (
            <button
              key={n.id}
              type="button"
              className="qm-chip"
              title="Show this task"
              onClick={() => {
                const up: string[] = [];
                for (let p = n.parent; p; p = p.parent) up.push(p.id);
                inboxStore.getState().expand(up);
                setSel(selectOne(n.id));
                focusList();
              }}
            >
              {taskLabel(n.view.capture.text)}
              {parentLabel ? <span className="qm-muted"> in {parentLabel}</span> : null}
            </button>
          ))}
        </div>
      ) : null}
      <div className="qm-inbox-list" ref={list} tabIndex={0} role="tree" aria-label="Inbox tasks" aria-multiselectable aria-activedescendant={sel.focus && tree.byId.has(sel.focus) ? taskRowId(sel.focus) : undefined} onKeyDown={onKeyDown} onScroll={record} data-testid="inbox-list">
        {views === null ? null : views.length === 0 ? (
          <div className="qm-inbox-empty">
            <p>Nothing waiting.</p>
            <p className="qm-muted">{emptyHint(mac)}</p>
          </div>
        ) : (
          <div>
            {section("tasks")}
            {section("done")}
          </div>
        )}
      </div>
      {many ? (
        <footer className="qm-inbox-bulk" data-testid="inbox-bulk">
          <span>{sel.ids.length} selected</span>
          <button type="button" onClick={() => (setStep(selected(), "not_started"), refocus())}>
            Not done
          </button>
          <button type="button" onClick={() => (setStep(selected(), "in_progress"), refocus())}>
            In progress
          </button>
          <button type="button" onClick={() => (setStep(selected(), "done"), refocus())}>
            Done
          </button>
          <button type="button" className="qm-icon-btn" aria-label="Star or unstar" title="Star or unstar (P)" onClick={() => (setStar(selected(), starFor(selNodes)), refocus())}>
            <Star size={14} aria-hidden />
          </button>
          <button type="button" onClick={() => uiStore.getState().openDialog({ type: "move-tasks", ids: selected() })}>
            Move under…
          </button>
          <button type="button" title="Move to the Archive (X)" onClick={() => void archive(selected()).then(refocus)}>
            <Archive size={14} aria-hidden /> Archive
          </button>
          <button type="button" className="qm-danger" onClick={() => void remove(selected()).then(refocus)}>
            <Trash2 size={14} aria-hidden /> Delete
          </button>
          <button type="button" className="qm-icon-btn" aria-label="Clear the selection" title="Clear the selection (Esc)" onClick={() => (sel.focus && setSel(selectOne(sel.focus)), focusList())}>
            <X size={14} aria-hidden />
          </button>
        </footer>
      ) : rows.length > 0 ? (
        <footer className="qm-inbox-foot">
          <KeyHints />
        </footer>
      ) : null}
      {drag.view.pointer && drag.view.ids.size > 0 ? (
        <div className="qm-task-drag-label" style={{ left: drag.view.pointer.x + 14, top: drag.view.pointer.y + 10 }}>
          {movingText(topMost(tree, [...drag.view.ids]).length)}
        </div>
      ) : null}
    </section>
  );
}

export async function playVoice(c: TaskView["capture"] | undefined): Promise<void> {
  if (!c?.audio_sha256) return;
  try {
    const bytes = await api.blob.get(c.audio_sha256);
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: c.audio_mime ?? "audio/webm" }));
    const audio = new Audio(url);
    const release = () => URL.revokeObjectURL(url);
    audio.addEventListener("ended", release, { once: true });
    audio.addEventListener("error", () => (release(), toast.error("Could not play this recording")), { once: true });
    await audio.play();
  } catch {
    toast.error("Could not play this recording");
  }
}
