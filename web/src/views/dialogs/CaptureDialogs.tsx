// The dialogs of Inbox tasks: deleting tasks with their subtasks, "Move under…", and filing a
// task into a context through the context picker.

import { useEffect, useMemo, useState } from "react";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { countNoun } from "../../shared/helpers/time";
import { runAndReport, toast } from "../../shared/toasts";
import { inboxStore, buildTree, descendants, taskLabel, topMost, treeOrder, type TaskView, moveDestinations, startedText, type Destination } from "../inbox";
import { ContextPicker } from "./ContextDialogs";
import { Buttons, closeDialog, Frame, useDialogAction } from "../../ui/Frame";
import { PickField, PickListBox, usePickList } from "../../ui/PickList";
import "./dialogs.css";

export const deletedTasksText = (n: number) => `Deleted ${countNoun(n, "task")}. You can restore them from Settings → Recently deleted.`;

export function DeleteTasksDialog({ ids, count }: { ids: string[]; count: number }) {
  const { busy, run } = useDialogAction();
  const del = () => void run(async () => toast.info(deletedTasksText(Number(await api.capture.remove(ids)) || 0)));
  return (
    <Frame title={count === 1 ? "Delete 1 task?" : `Delete ${count} tasks?`} testId="delete-tasks-dialog" footer={<Buttons label="Delete" danger busy={busy} onConfirm={del} />}>
      <p>Subtasks are included.</p>
      <p className="qm-muted">Quillmere never erases anything outright: they can be brought back from Settings → Recently deleted.</p>
    </Frame>
  );
}

export function MoveTasksDialog({ ids }: { ids: string[] }) {
  const [views, setViews] = useState<TaskView[] | null>(null);
  const [query, setQuery] = useState("");
  const [at, setAt] = useState(0);
  useEffect(() => {
    let live = true;
    void runAndReport(async () => {
      const v = await api.capture.list({ state: "inbox", limit: -1 });
      if (live) setViews(v);
    });
    return () => void (live = false);
  }, []);
  const tree = useMemo(() => buildTree(views ?? []), [views]);
  const moving = useMemo(() => topMost(tree, ids), [tree, ids]);
  const excluded = useMemo(() => new Set(moving.flatMap((n) => [n.id, ...descendants(n).map((d) => d.id)])), [moving]);
  const dests = useMemo(() => moveDestinations(treeOrder(tree), excluded, query), [tree, excluded, query]);
  const choose = async (d: Destination | undefined) => {
    if (!d || moving.length === 0) return;
    try {
      await api.capture.move({ ids: moving.map((n) => n.id), place: "inside", ...(d.node ? { target_id: d.node.id } : {}) });
      if (d.node) inboxStore.getState().expand([d.node.id]);
      closeDialog();
    } catch (e) {
      toast.error(errorText(e));
    }
  };
  const list = usePickList({ items: views === null ? [] : dests, label: "Tasks", text: query, onText: setQuery, restart: true, highlighted: at, onHighlight: setAt, onPick: (d) => void choose(d) });
  const one = moving.length === 1 ? moving[0]! : null;
  return (
    <Frame title={moving.length > 1 ? `Move ${moving.length} tasks under…` : "Move under…"} testId="move-tasks-dialog">
      {one ? <p className="qm-picker-preview">{one.view.capture.text.trim() === "" ? "Voice note" : one.view.capture.text}</p> : null}
      <PickField pick={list} label="Search tasks" placeholder="Search tasks…" />
      <PickListBox
        pick={list}
        items={views === null ? [] : dests}
        className="qm-picker-list"
        itemKey={(d) => d.node?.id ?? "top"}
        optionProps={(d) => ({ style: { paddingLeft: 12 + 18 * d.level }, testId: "move-destination" })}
        render={(d) => (d.node ? taskLabel(d.node.view.capture.text) : "Top level")}
        empty={views !== null && dests.length === 0 ? <p className="qm-muted">No matching task.</p> : null}
      />
      <p className="qm-picker-keys qm-muted">
        <kbd>↑</kbd> <kbd>↓</kbd> choose · <kbd>↵</kbd> move · <kbd>esc</kbd> cancel
      </p>
    </Frame>
  );
}

export function FileCaptureDialog({ capture }: { capture: TaskView }) {
  const c = capture.capture;
  const options = useMemo(() => ({ allowNew: true, hint: c.during_context_id ?? null }), [c.during_context_id]);
  return (
    <ContextPicker
      title="File into a context"
      preview={c.text.trim() === "" ? "Voice note" : c.text}
      options={options}
      onPick={async (ctx, query) => {
        try {
          if (ctx) {
            await api.capture.file(c.id, ctx.id);
            toast.info(`Filed into “${ctx.title}”`);
          } else {
            const made = await api.capture.startContext(c.id, query === "" ? undefined : query);
            toast.info(startedText(made?.title ?? query));
          }
        } catch (e) {
          toast.error(errorText(e));
        }
      }}
    />
  );
}
