// The Archive's Inbox tasks: the archived captures as a task tree, every task shown, with a
// selection for restoring or deleting several at once.

import { useEffect, useMemo, useState } from "react";
import { Check, Play, Star } from "lucide-react";
import { api } from "../../shared/api";
import { countNoun, relativeTime } from "../../shared/helpers/time";
import { runAndReport, toast } from "../../shared/toasts";
import { uiStore } from "../../main/hooks";
import { TextView } from "../text";
import { affectedIds, buildTree, click, EMPTY_SELECTION, reconcile, stepOf, taskLabel, topMost, type Row, type Selection, type TaskNode, type TaskTree, playVoice, indentOf, voiceLength } from "../inbox";
import { RowButtons, Snippet } from "./ArchiveView";
import { archivedTaskRows, restoredTasksText, STEP_NAMES, type ArchivedCapture } from "./logic";


async function restore(tree: TaskTree, ids: string[], done: () => void) {
  const views = topMost(tree, ids).map((n) => n.view as ArchivedCapture);
  await runAndReport(async () => {
    await api.capture.restore(ids);
    toast.info(restoredTasksText(views));
    done();
  });
}

function openDelete(tree: TaskTree, ids: string[]) {
  const one = ids.length === 1 ? tree.byId.get(ids[0]!) : undefined;
  const label = one ? taskLabel(one.view.capture.text) : `${countNoun(affectedIds(tree, ids).size, "task")} in all`;
  uiStore.getState().openDialog({ type: "delete-archived-tasks", ids, label });
}

function TaskLine({ node, depth, snippet, selected, onClick, tree, clear }: { node: TaskNode; depth: number; snippet: string | null; selected: boolean; onClick: (e: React.MouseEvent) => void; tree: TaskTree; clear: () => void }) {
  const v = node.view as ArchivedCapture;
  const c = v.capture;
  const step = stepOf(c);
  const facts = [STEP_NAMES[step]];
  if (c.triaged_at) facts.push(`archived ${relativeTime(c.triaged_at)}`);
  facts.push(`captured ${relativeTime(c.created_at)}`);
  if (!node.parent && c.parent_id && v.parent_text) facts.push(`from “${taskLabel(v.parent_text)}”`);
  const edited = c.edited_text !== null && c.edited_text !== undefined;
  return (
    <li
      className="qm-arch-task"
      data-testid="archived-task"
      data-id={c.id}
      aria-selected={selected}
      style={{ paddingLeft: indentOf(depth) }}
      onClick={onClick}
    >
      <span className="qm-arch-step" data-step={step} role="img" aria-label={STEP_NAMES[step]} title={STEP_NAMES[step]}>
        {step === "done" ? <Check size={12} aria-hidden /> : null}
      </span>
      <div className="qm-arch-main">
        {snippet !== null ? (
          <p className="qm-arch-preview">
            <Snippet text={snippet} />
          </p>
        ) : c.text.trim() !== "" ? (
          <TextView text={c.text} fold={4} className={step === "done" ? "qm-arch-done-text" : undefined} />
        ) : null}
        {c.audio_sha256 ? (
          <button
            type="button"
            className="qm-arch-voice"
            onClick={(e) => {
              e.stopPropagation();
              void playVoice(c);
            }}
          >
            <Play size={12} aria-hidden /> Voice note {voiceLength(c.audio_ms ?? 0)}
          </button>
        ) : null}
        <p className="qm-arch-facts">
          {facts.join(" · ")}
          {edited ? (
            <span title={`Captured as: ${c.raw_text}`}>{` · ${c.use_original ? "original wording" : "edited"}`}</span>
          ) : null}
          {c.priority ? (
            <span>
              {" · "}
              <Star size={11} aria-hidden className="qm-arch-star" /> priority
            </span>
          ) : null}
        </p>
      </div>
      <span onClick={(e) => e.stopPropagation()}>
        <RowButtons restoreHint="Return this task and its subtasks to the Inbox" onRestore={() => void restore(tree, [c.id], clear)} onDelete={() => openDelete(tree, [c.id])} />
      </span>
    </li>
  );
}

export function ArchiveTasks({ views, matched }: { views: readonly ArchivedCapture[]; matched: Array<{ view: ArchivedCapture; snippet: string }> | null }) {
  const tree = useMemo(() => buildTree(views), [views]);
  const rows: Row[] = useMemo(() => archivedTaskRows(tree, matched), [tree, matched]);
  const snippets = useMemo(() => new Map((matched ?? []).map((m) => [m.view.capture.id, m.snippet])), [matched]);
  const [sel, setSel] = useState<Selection>(EMPTY_SELECTION);
  // Ids that left the list leave the selection; nothing is chosen for the user.
  useEffect(() => setSel((s) => (s.ids.length === 0 ? s : reconcile(s, rows, tree))), [rows, tree]);
  if (rows.length === 0) return null;
  const clear = () => setSel(EMPTY_SELECTION);
  const selected = new Set(sel.ids);
  return (
    <section className="qm-arch-section" aria-label="Inbox tasks" data-testid="archived-tasks">
      <h2>
        Inbox tasks <span className="qm-count">{rows.length}</span>
        {sel.ids.length > 1 ? (
          <span className="qm-arch-bulk" data-testid="archive-bulk">
            <span>{sel.ids.length} selected</span>
            <RowButtons restoreHint="Return these tasks and their subtasks to the Inbox" onRestore={() => void restore(tree, sel.ids, clear)} onDelete={() => openDelete(tree, sel.ids)} />
            <button type="button" onClick={clear}>
              Clear
            </button>
          </span>
        ) : rows.length > 1 ? (
          <span className="qm-arch-hint">Ctrl or Shift + click to select several</span>
        ) : null}
      </h2>
      <ul>
        {rows.map((r) => (
          <TaskLine
            key={r.id}
            node={r.node}
            depth={r.depth}
            snippet={snippets.get(r.id) ?? null}
            selected={selected.has(r.id)}
            tree={tree}
            clear={clear}
            onClick={(e) => setSel((s) => click(s, rows, r.id, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }))}
          />
        ))}
      </ul>
    </section>
  );
}
