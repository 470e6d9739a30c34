// One task of the Inbox: grip, collapse toggle, step box, star, text or editor, voice note,
// facts, subtask progress and the row's actions.

import { useLayoutEffect, useRef, useState } from "react";
import { ChevronDown, ChevronRight, GripVertical, Play, Plus, Star } from "lucide-react";
import { fullDateTime, relativeTime } from "../../shared/helpers/time";
import { MoreMenu, type MoreItem } from "../../ui/Menu";
import { TextView } from "../text";
import { SendField } from "./SendField";
import { indentOf, parentLine, progressHint, voiceLength } from "./logic";
import type { EditDraft } from "./store";
import { stepOf, subtaskProgress, type Drop, type Row } from "./tree";

const STEP_LABELS = { not_started: "Mark in progress", in_progress: "Mark done", done: "Mark not done" } as const;

export interface RowActions {
  select(id: string, mods: { shift: boolean; ctrl: boolean }): void;
  toggleCollapsed(id: string): void;
  cycle(id: string): void;
  star(id: string): void;
  openEditor(id: string): void;
  editText(id: string, text: string): void;
  saveEdit(id: string, force?: boolean): Promise<void>;
  dropEdit(id: string): void;
  addSubtask(id: string): void;
  menu(row: Row): MoreItem[];
  play(id: string): void;
  transcript(id: string, text: string): Promise<boolean>;
  openContext(id: string): void;
  gripDown(e: React.PointerEvent, id: string): void;
}

interface Props {
  row: Row;
  collapsed: boolean;
  selected: boolean;
  focused: boolean;
  dragged: boolean;
  drop: Drop | null;
  draft: EditDraft | undefined;
  actions: RowActions;
}

const isControl = (t: EventTarget | null) => t instanceof Element && !!t.closest("button, a, input, textarea, [data-grip]");

function Editor({ id, draft, actions }: { id: string; draft: EditDraft; actions: RowActions }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const t = ref.current;
    if (!t) return;
    t.style.height = "auto";
    t.style.height = `${t.scrollHeight}px`;
  }, [draft.text]);
  useLayoutEffect(() => {
    const t = ref.current;
    if (!t) return;
    t.focus({ preventScroll: true });
    t.setSelectionRange(t.value.length, t.value.length);
  }, []);
  return (
    <div className="qm-task-editor">
      <textarea
        ref={ref}
        className="qm-input"
        aria-label="Edit this task"
        rows={1}
        value={draft.text}
        onChange={(e) => actions.editText(id, e.target.value)}
        onBlur={() => void actions.saveEdit(id)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Escape") {
            e.preventDefault();
            actions.dropEdit(id);
          } else if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            void actions.saveEdit(id, draft.conflict);
          }
        }}
      />
      {draft.conflict ? (
        <div className="qm-task-conflict" role="alert">
          <span>This task was reworded elsewhere while you were editing it. Nothing was overwritten.</span>
          <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => void actions.saveEdit(id, true)}>
            Keep mine
          </button>
          <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => actions.dropEdit(id)}>
            Use the current version
          </button>
        </div>
      ) : null}
    </div>
  );
}

function TranscriptField({ id, actions }: { id: string; actions: RowActions }) {
  const [text, setText] = useState("");
  return (
    <SendField
      className="qm-input qm-task-transcript"
      placeholder="Type what you said, then Enter…"
      aria-label="Add the text of this voice note"
      text={text}
      setText={setText}
      send={(t) => actions.transcript(id, t.trim())}
    />
  );
}

/** The element id of a task's row, for the list's active descendant. */
export const taskRowId = (id: string) => `task-row-${id}`;

export function TaskRow({ row, collapsed, selected, focused, dragged, drop, draft, actions }: Props) {
  const { node, depth } = row;
  const c = node.view.capture;
  const step = stepOf(c);
  const hasChildren = node.children.length > 0;
  const progress = hasChildren ? subtaskProgress(node) : null;
  const edited = c.edited_text !== null && c.edited_text !== undefined;
  const wording = edited ? (
    <span className="qm-task-wording" title={`Captured as: ${c.raw_text ?? ""}`}>
      {depth === 0 ? "· " : ""}
      {c.use_original ? "original wording" : "edited"}
    </span>
  ) : null;
  const parentAway = depth === 0 && !!c.parent_id && !node.parent && !!node.view.parent_text;
  const mark = drop && drop.mark === row.id ? drop.place : undefined;
  const indent = indentOf(depth);
  return (
    <div
      className="qm-task"
      role="treeitem"
      id={taskRowId(row.id)}
      aria-level={depth + 1}
      aria-expanded={hasChildren ? !collapsed : undefined}
      aria-selected={selected}
      data-task-row={row.id}
      data-selected={selected || undefined}
      data-focused={focused || undefined}
      data-dragged={dragged || undefined}
      data-drop={mark}
      data-step={step}
      style={{ paddingLeft: indent, ["--qm-indent" as string]: `${indent}px` }}
      onClick={(e) => {
        if (isControl(e.target)) return;
        actions.select(row.id, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
      }}
    >
      <span className="qm-task-grip" data-grip="" title="Drag to reorder or nest" onPointerDown={(e) => actions.gripDown(e, row.id)}>
        <GripVertical size={14} aria-hidden />
      </span>
      {hasChildren ? (
        <button
          type="button"
          className="qm-task-toggle"
          aria-label={collapsed ? "Expand" : "Collapse"}
          aria-expanded={!collapsed}
          title={collapsed ? "Expand (→)" : "Collapse (←)"}
          onClick={() => actions.toggleCollapsed(row.id)}
        >
          {collapsed ? <ChevronRight size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
        </button>
      ) : (
        <span className="qm-task-toggle" aria-hidden />
      )}
      <button
        type="button"
        role="checkbox"
        className="qm-task-step"
        data-step={step}
        aria-checked={step === "done" ? true : step === "in_progress" ? "mixed" : false}
        aria-label={STEP_LABELS[step]}
        title={`${STEP_LABELS[step]} (Space)`}
        onClick={() => actions.cycle(row.id)}
      />
      <button
        type="button"
        className="qm-task-star"
        data-on={c.priority || undefined}
        aria-label={c.priority ? "Remove priority" : "Mark as priority"}
        title={c.priority ? "Remove the star (P)" : "Mark as important (P)"}
        onClick={() => actions.star(row.id)}
      >
        <Star size={14} aria-hidden fill={c.priority ? "currentColor" : "none"} />
      </button>
      <div className="qm-task-body">
        {draft ? (
          <Editor id={row.id} draft={draft} actions={actions} />
        ) : c.text.trim() !== "" ? (
          <TextView text={c.text} fold={6} className="qm-task-text" onDoubleClick={() => actions.openEditor(row.id)} />
        ) : null}
        {c.audio_sha256 ? (
          <div className="qm-task-voice">
            <button type="button" className="qm-chip" onClick={() => actions.play(row.id)}>
              <Play size={12} aria-hidden /> Voice note {voiceLength(c.audio_ms ?? 0)}
            </button>
            {c.text.trim() === "" ? <TranscriptField id={row.id} actions={actions} /> : null}
          </div>
        ) : null}
        {depth === 0 ? (
          <div className="qm-task-facts">
            <span title={c.created_at ? fullDateTime(c.created_at) : undefined}>{c.created_at ? relativeTime(c.created_at) : ""}</span>
            {c.done_at ? <span title={fullDateTime(c.done_at)}> · done {relativeTime(c.done_at)}</span> : null}
            {wording ? <> {wording}</> : null}
            {parentAway ? <span title="The task it belongs under is not in the Inbox"> · from “{parentLine(node.view.parent_text ?? "")}”</span> : null}
            {c.during_context_id && node.view.during_context_title ? (
              <>
                {" "}
                <button type="button" className="qm-task-during" title="You were in this context when you captured it" onClick={() => actions.openContext(c.during_context_id!)}>
                  while in {node.view.during_context_title}
                </button>
              </>
            ) : null}
          </div>
        ) : wording ? (
          <div className="qm-task-facts">{wording}</div>
        ) : null}
      </div>
      {progress ? (
        <span className="qm-task-progress" title={progressHint(progress.done, progress.total)}>
          {progress.done}/{progress.total}
          {collapsed && progress.inProgress > 0 ? <span className="qm-task-busy" title={`${progress.inProgress} in progress`} /> : null}
        </span>
      ) : null}
      <span className="qm-task-actions">
        <button type="button" className="qm-icon-btn" aria-label="Add a subtask" title="Add a subtask (A)" onClick={() => actions.addSubtask(row.id)}>
          <Plus size={14} aria-hidden />
        </button>
        <MoreMenu label="More" items={actions.menu(row)} testId="task-more" />
      </span>
    </div>
  );
}
