import { memo, useContext, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Menu, MenuHeading, MenuItem, MoreMenu, type MoreItem } from "../../ui/Menu";
import { ArrowUpRight, BookOpen, Check, CircleHelp, Gavel, Lightbulb, ListChecks, Pin } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { KIND_LABELS } from "../../shared/helpers/labels";
import { applyKeystroke, backspaceAtStart, MARK_CHIP_TITLE, MARK_HINT, MARKS, type Draft } from "../../shared/helpers/marks";
import { countNoun, fullDateTime, hourMinute } from "../../shared/helpers/time";
import { errorText } from "../../shared/command-error";
import { runAndReport, toast } from "../../shared/toasts";
import { useContextList, uiStore } from "../../main/hooks";
import { TextView } from "../text";
import { branches, edits } from "./instances";
import { boxes, closeBox, openBox, type BoxKind } from "./boxes";
import { CONFLICT_TEXT, UNSAVED_ESC_TEXT } from "./edits";
import type { Forest } from "./forest";
import { deleteLabel, ESC_ARMED_TEXT, escCloses, markerCall, markerTitle, RESTORED_HERE_TEXT, stepOf, type Call } from "./item-actions";
import { PromptChipOr } from "../prompt";
import type { Entry } from "./types";
import { connectionChip } from "./connections";
import { openEnd } from "./open-end";
import { ADDED_HIDDEN_TEXT, hiddenByFilter } from "./added-below";
import { ShownStreamContext } from "./shown-stream";
import { notebooks as notebookStore } from "../workspace";
import { noteCount, notebookTitle } from "../../shared/helpers/notebook";

export const FOLD_AT = 12;

export function runCall(id: string, c: Call): Promise<unknown> {
  switch (c.cmd) {
    case "update":
      return api.entry.update(id, c.patch);
    case "state":
      return api.entry.setState(id, c.state);
    case "progress":
      return api.entry.setInProgress(id, c.on);
    case "considered":
      return api.entry.setConsidered(id, c.on);
  }
}

const isPlain = (k: string) => k === "thought" || k === "observation";

function NewThoughtBox({ kind, entry, reader, onDone }: { kind: BoxKind; entry: Entry; reader: boolean; onDone: () => void }) {
  const [draft, setDraftState] = useState<Draft>({ text: "", mark: null });
  const [busy, setBusy] = useState(false);
  const [armed, setArmed] = useState(false);
  const setDraft = (d: Draft) => {
    setArmed(false);
    setDraftState(d);
  };
  const answer = kind === "answer";
  const shown = useContext(ShownStreamContext);
  const submit = async () => {
    const body = draft.text.trim();
    if (body === "" || busy) return;
    setBusy(true);
    try {
      let added: Entry;
      if (answer) added = await api.entry.answer(entry.id, body);
      else {
        added = await api.entry.add({ context_id: entry.context_id, kind: draft.mark ?? "thought", body, parent_id: entry.id });
        // The new thought shows: its branch opens.
        branches.open(entry.id);
      }
      if (shown && added?.id && hiddenByFilter(shown, added, answer ? entry.id : null)) toast.info(ADDED_HIDDEN_TEXT);
      onDone();
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const onKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Escape") {
      e.preventDefault();
      if (escCloses(reader, draft, armed)) onDone();
      else setArmed(true);
    } else if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      void submit();
    } else if (e.key === "Backspace" && !answer) {
      const t = e.currentTarget;
      const next = backspaceAtStart(draft, t.selectionStart, t.selectionEnd - t.selectionStart);
      if (next) {
        e.preventDefault();
        setDraft(next);
      }
    }
  };
  const placeholder = answer ? "Your answer…" : draft.mark ? MARKS[draft.mark].placeholder : "Add a thought below…";
  return (
    <div className="qm-box" data-testid={answer ? "answer-box" : "below-box"}>
      {draft.mark ? (
        <button type="button" className="qm-mark-chip" title={MARK_CHIP_TITLE} onClick={() => setDraft({ ...draft, mark: null })}>
          {MARKS[draft.mark].label} ×
        </button>
      ) : null}
      <textarea
        autoFocus
        rows={2}
        aria-label={answer ? "Your answer" : "Add a thought below"}
        placeholder={placeholder}
        value={draft.text}
        onChange={(e) => setDraft(answer ? { text: e.target.value, mark: null } : applyKeystroke(draft, e.target.value))}
        onKeyDown={onKey}
      />
      {armed ? <p className="qm-hint qm-armed">{ESC_ARMED_TEXT}</p> : null}
      <p className="qm-hint">
        {answer
          ? "Enter saves · Shift+Enter new line · Esc cancels. The question stays as you wrote it."
          : `Enter saves · Shift+Enter new line · Esc cancels · ${MARK_HINT}. The thought above stays as it is.`}
      </p>
    </div>
  );
}

function Editor({ entry, reader }: { entry: Entry; reader: boolean }) {
  const draft = useStore(edits.store, (s) => s.drafts[entry.id]);
  const focus = useStore(boxes, (s) => s.focusEdit === entry.id);
  const [armed, setArmed] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const wrap = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const a = area.current;
    if (!a || !focus) return;
    a.focus();
    a.setSelectionRange(a.value.length, a.value.length);
    boxes.setState({ focusEdit: null });
  }, [focus]);
  if (!draft) return null;
  const onKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      void edits.save(entry, draft.conflict);
    } else if (e.key === "Escape") {
      e.preventDefault();
      if (reader && draft.text !== entry.body && !armed) setArmed(true);
      else edits.drop(entry.id);
    }
  };
  return (
    <div
      ref={wrap}
      className="qm-editor"
      data-testid="thought-editor"
      onBlur={(e) => {
        if (wrap.current && e.relatedTarget instanceof Node && wrap.current.contains(e.relatedTarget)) return;
        void edits.save(entry);
      }}
    >
      <textarea
        ref={area}
        aria-label="Edit the thought"
        dir="auto"
        rows={Math.min(12, Math.max(2, draft.text.split("\n").length))}
        value={draft.text}
        onChange={(e) => {
          setArmed(false);
          edits.type(entry.id, e.target.value);
        }}
        onKeyDown={onKey}
      />
      {draft.conflict ? (
        <div className="qm-conflict" role="alert" data-testid="edit-conflict">
          <span>{CONFLICT_TEXT}</span>
          <button type="button" onClick={() => void edits.keepMine(entry)}>
            Keep mine
          </button>
          <button type="button" onClick={() => edits.useCurrent(entry.id)}>
            Use the current version
          </button>
        </div>
      ) : null}
      {armed ? <p className="qm-hint qm-armed">{UNSAVED_ESC_TEXT}</p> : null}
    </div>
  );
}

function Marker({ entry, forest, moveTitle }: { entry: Entry; forest: Forest; moveTitle: string | null }) {
  if (entry.moved_to) {
    const parent = forest.parentOf(entry.id) ?? forest.answerOf(entry.id);
    const p = parent ? forest.byId.get(parent) : undefined;
    const along = !!p && p.moved_to === entry.moved_to && p.moved_at === entry.moved_at;
    return (
      <span className="qm-marker qm-marker-moved" title={along ? "Moved with the thought above" : moveTitle ? `Moved to “${moveTitle}”` : "Moved to another context"}>
        <ArrowUpRight size={13} aria-hidden />
      </span>
    );
  }
  const click = (c: Call) => () => void runAndReport(() => runCall(entry.id, c));
  if (entry.kind === "action" || entry.kind === "question") {
    const t = markerTitle(entry);
    const s = stepOf(entry);
    if (entry.kind === "action") {
      return (
        <button
          type="button"
          role="checkbox"
          aria-checked={s === "done" ? true : s === "in progress" ? "mixed" : false}
          className="qm-marker qm-marker-action"
          data-step={s}
          title={t.title}
          aria-label={t.label}
          onClick={click(markerCall(entry))}
        >
          {s === "done" ? <Check size={11} aria-hidden /> : s === "in progress" ? <span className="qm-marker-dash" /> : null}
        </button>
      );
    }
    return (
      <button type="button" className="qm-marker qm-marker-question" data-step={s} title={t.title} aria-label={t.label} onClick={click(markerCall(entry))}>
        ?
      </button>
    );
  }
  if (isPlain(entry.kind)) {
    const t = entry.considered ? "Addressed. Click to unmark" : "Mark as addressed";
    return (
      <button
        type="button"
        className="qm-marker qm-marker-plain"
        data-on={entry.considered || undefined}
        title={t}
        aria-label={t}
        aria-pressed={entry.considered}
        onClick={click({ cmd: "considered", on: !entry.considered })}
      >
        <Check size={11} aria-hidden />
      </button>
    );
  }
  const Icon = entry.kind === "decision" ? Gavel : entry.kind === "insight" ? Lightbulb : Pin;
  return (
    <span className={`qm-marker qm-marker-icon qm-kind-${entry.kind}`} title={KIND_LABELS[entry.kind]}>
      <Icon size={12} aria-hidden />
    </span>
  );
}

export interface RowProps {
  entry: Entry;
  depth: number;
  forest: Forest;
  stamp: string;
  isOpen: (id: string) => boolean;
  onToggle: (id: string) => void;
  markedId: string | null;
  /** A thought that was just gone to, lit for a moment. */
  flashId: string | null;
  showTime: boolean;
  filtered: boolean;
  reader: boolean;
}

function Row({ entry, depth, forest, isOpen, onToggle, markedId, flashId, showTime, filtered, reader }: RowProps) {
  const box = useStore(boxes, (s) => (s.open?.entryId === entry.id ? s.open.kind : null));
  const editing = useStore(edits.store, (s) => !!s.drafts[entry.id]);
  const moveTitle = useContextList((s) => (entry.moved_to ? (s.contexts.find((c) => c.id === entry.moved_to)?.title ?? null) : null));
  const children = forest.children(entry.id);
  const answers = forest.answers(entry.id);
  const open = filtered || forest.pruned(entry.id) || isOpen(entry.id);
  const below = children.length;
  const label = KIND_LABELS[entry.kind] ?? entry.kind;
  const plain = isPlain(entry.kind);
  const questionId = forest.answerOf(entry.id);
  const isAnswer = questionId !== null;
  const moved = !!entry.moved_to;
  const step = entry.kind === "question" || entry.kind === "action" ? stepOf(entry) : null;
  const state =
    entry.kind === "question" && step === "done" ? "Answered" : entry.kind === "action" && step === "done" ? "Done" : step === "in progress" ? "In progress" : null;
  const beneath = forest.below(entry.id);
  const notebooks = entry.explorations.length;
  const unplaced = entry.highlights.filter((h) => !h.resolved);
  const links = forest.links(entry.id).filter((l) => l.link.relation !== "answers");

  const del = () => void runAndReport(() => api.entry.remove(entry.id));
  const edit = () => {
    edits.start(entry);
    boxes.setState({ focusEdit: entry.id });
  };
  const setKind = (kind: string) => () => void runAndReport(() => api.entry.update(entry.id, { kind }));
  const restoreHere = () =>
    void runAndReport(async () => {
      await api.entry.restoreMoved(entry.id);
      toast.info(RESTORED_HERE_TEXT);
    });
  const answerText = entry.kind === "question" && step === "done" ? (answers.length ? "Add another answer" : "Add an answer") : "Answer";
  const deleteItem = { text: deleteLabel(isAnswer ? 0 : beneath, notebooks, isAnswer), act: del, danger: true };
  const createNotebook = () => void notebookStore.create(entry.id);
  const addToNotebook = () => uiStore.getState().openDialog({ type: "notebook-picker", thought: { id: entry.id, label: entry.body } });
  const notebookItems = [
    ...entry.explorations.map((n) => ({ text: `Open “${notebookTitle(n.title)}”`, act: () => notebookStore.open(n.id) })),
    { text: "New notebook from this thought", act: createNotebook },
    { text: "Add to notebook…", act: addToNotebook },
  ];

  let actions;
  if (isAnswer) {
    actions = <MoreMenu label="Answer actions" items={[{ text: "Edit", act: edit }, ...notebookItems, deleteItem]} />;
  } else if (moved) {
    actions = (
      <>
        <button type="button" onClick={restoreHere}>
          Restore here
        </button>
        <MoreMenu label="Note actions" items={[{ text: "Restore here", act: restoreHere }, { text: "Edit", act: edit }, deleteItem]} />
      </>
    );
  } else {
    const items: MoreItem[] = [{ text: "Edit", act: edit }, ...notebookItems];
    if (entry.kind === "question") items.push({ text: step === "done" && answers.length ? "Add another answer" : "Answer", act: () => openBox(entry.id, "answer") });
    if (forest.nested) items.push({ text: "Add thought below", act: () => (branches.open(entry.id), openBox(entry.id, "below")) });
    if (plain)
      items.push({ text: entry.considered ? "Not addressed" : "Addressed", act: () => void runAndReport(() => api.entry.setConsidered(entry.id, !entry.considered)) });
    items.push("sep", { text: "Mark as (optional)", act: () => undefined, heading: true });
    for (const k of ["question", "action", "insight", "fact"]) items.push({ text: KIND_LABELS[k]!, act: setKind(k) });
    if (!plain) items.push({ text: "Plain note", act: setKind("thought") });
    items.push(
      "sep",
      {
        text: "Move to another context…",
        act: () => uiStore.getState().openDialog({ type: "move-note", entryId: entry.id, label: entry.body, fromContextId: entry.context_id }),
      },
      { text: "Connect…", act: () => uiStore.getState().openDialog({ type: "link", subject: { type: "entry", id: entry.id, label: entry.body } }) },
      deleteItem,
    );
    actions = (
      <>
        {forest.nested ? (
          <button type="button" onClick={() => (branches.open(entry.id), openBox(entry.id, "below"))}>
            Add thought below
          </button>
        ) : null}
        {notebooks <= 1 ? (
          <button
            type="button"
            className="qm-icon-btn"
            title={notebooks === 0 ? "New notebook from this thought" : `Open “${notebookTitle(entry.explorations[0]!.title)}”`}
            aria-label={notebooks === 0 ? "New notebook from this thought" : `Open “${notebookTitle(entry.explorations[0]!.title)}”`}
            onClick={() => (notebooks === 0 ? createNotebook() : notebookStore.open(entry.explorations[0]!.id))}
          >
            <BookOpen size={14} aria-hidden />
          </button>
        ) : (
          <MoreMenu label={`In ${notebooks} notebooks`} items={notebookItems} />
        )}
        <button type="button" className="qm-icon-btn" aria-pressed={entry.kind === "question"} title={entry.kind === "question" ? "Plain note again" : "This is a question"} onClick={setKind(entry.kind === "question" ? "thought" : "question")}>
          <CircleHelp size={14} aria-hidden />
        </button>
        <button type="button" className="qm-icon-btn" aria-pressed={entry.kind === "action"} title={entry.kind === "action" ? "Plain note again" : "This is something to do"} onClick={setKind(entry.kind === "action" ? "thought" : "action")}>
          <ListChecks size={14} aria-hidden />
        </button>
        <MoreMenu label="Note actions" items={items} testId="note-actions" />
      </>
    );
  }

  const matchOnly = filtered && !forest.matches(entry.id);
  return (
    <div
      className="qm-thought"
      data-entry={entry.id}
      data-kind={entry.kind}
      data-depth={depth}
      data-marked={markedId === entry.id || undefined}
      data-flash={flashId === entry.id || undefined}
      data-state={entry.state}
      data-step={step ?? undefined}
      data-considered={entry.considered || undefined}
      data-moved={moved || undefined}
      data-context-only={matchOnly || undefined}
      data-testid="thought"
    >
      <div className="qm-thought-line">
        <span className="qm-thought-time" title={fullDateTime(entry.created_at)} data-shown={showTime || undefined}>
          {hourMinute(entry.created_at)}
        </span>
        <Marker entry={entry} forest={forest} moveTitle={moveTitle} />
        <div className="qm-thought-main">
          <div className="qm-thought-tags">
            {!plain ? <span className={`qm-kind qm-kind-${entry.kind}`}>{label}</span> : null}
            {isAnswer ? <span className="qm-kind qm-kind-answer">Answer</span> : null}
            {state ? <span className="qm-state">{state}</span> : null}
          </div>
          {editing ? (
            <Editor entry={entry} reader={reader} />
          ) : (
            <TextView className="qm-thought-body" text={entry.body} fold={FOLD_AT} entryId={entry.id} highlights={entry.highlights} onDoubleClick={edit} />
          )}
          {unplaced.length ? (
            <p className="qm-note-line" title={unplaced.map((h) => `“${h.quoted_text ?? ""}”`).join(", ")}>
              {unplaced.length === 1 ? "1 highlight could not be kept after editing" : `${unplaced.length} highlights could not be kept after editing`}{" "}
              <button type="button" className="qm-link" onClick={() => void runAndReport(() => api.highlight.remove(unplaced.map((h) => h.id)))}>
                Remove
              </button>
            </p>
          ) : null}
          {entry.rationale ? (
            <p className="qm-note-line">
              <span className="qm-muted">Why</span> {entry.rationale}
            </p>
          ) : null}
          {entry.state === "superseded" ? <p className="qm-note-line qm-muted">superseded</p> : null}
          {notebooks === 1 ? (
            <button type="button" className="qm-chip qm-notebook-chip" title={`Open “${notebookTitle(entry.explorations[0]!.title)}”`} onClick={() => notebookStore.open(entry.explorations[0]!.id)}>
              Notebook · {noteCount(entry.explorations[0]!.notes)}
            </button>
          ) : notebooks > 1 ? (
            <Menu label="Linked notebooks" align="start" className="qm-linked-notebooks" trigger={<button type="button" className="qm-chip qm-notebook-chip">{notebooks} notebooks</button>}>
              <MenuHeading>Linked notebooks</MenuHeading>
              {entry.explorations.map((n) => (
                <MenuItem key={n.id} onSelect={() => notebookStore.open(n.id)}>
                  {notebookTitle(n.title)} <span className="qm-count">{noteCount(n.notes)}</span>
                </MenuItem>
              ))}
            </Menu>
          ) : null}
          {moved && !(forest.parentOf(entry.id) && forest.byId.get(forest.parentOf(entry.id)!)?.moved_to === entry.moved_to) ? (
            <p className="qm-note-line qm-muted">{moveTitle ? `moved to “${moveTitle}”` : "moved to another context"}</p>
          ) : null}
          {links.length ? (
            <div className="qm-chips qm-thought-links">
              {links.map((l) => {
                const c = connectionChip(l, entry.id, "thought");
                return (
                  <button key={l.link.id} type="button" className="qm-chip" onClick={() => openEnd(c.end)}>
                    {c.relation} {c.other}
                  </button>
                );
              })}
            </div>
          ) : null}
        </div>
        <span className="qm-thought-actions">
          <PromptChipOr contextId={entry.context_id} entryId={entry.id}>
            {actions}
          </PromptChipOr>
        </span>
      </div>
      {answers.length ? (
        <div className="qm-answers">
          {answers.map((a) => (
            <ThoughtRow key={a.id} entry={a} depth={depth + 1} forest={forest} stamp={forest.stamp(a.id)} isOpen={isOpen} onToggle={onToggle} markedId={markedId} flashId={flashId} showTime={false} filtered={filtered} reader={reader} />
          ))}
        </div>
      ) : null}
      {box ? (
        <NewThoughtBox kind={box} reader={reader} entry={box === "answer" && isAnswer ? forest.byId.get(questionId!)! : entry} onDone={closeBox} />
      ) : entry.kind === "question" && !moved ? (
        <button type="button" className="qm-answer-btn" data-hover={step === "done" || undefined} onClick={() => openBox(entry.id, "answer")}>
          {answerText}
        </button>
      ) : null}
      {below > 0 && !filtered && !forest.pruned(entry.id) ? (
        <button type="button" className="qm-branch-toggle" title={open ? "Hide the thoughts below" : "Show the thoughts below"} aria-expanded={open} onClick={() => onToggle(entry.id)}>
          {countNoun(forest.below(entry.id) - answers.reduce((n, a) => n + 1 + forest.below(a.id), 0), "thought")} below
        </button>
      ) : null}
      {open && children.length ? (
        <div className="qm-children">
          {children.map((c) => (
            <ThoughtRow key={c.id} entry={c} depth={depth + 1} forest={forest} stamp={forest.stamp(c.id)} isOpen={isOpen} onToggle={onToggle} markedId={markedId} flashId={flashId} showTime={false} filtered={filtered} reader={reader} />
          ))}
        </div>
      ) : null}
    </div>
  );
}

/** Whether the thought is this row's or beneath it, through parents and answers. */
const holds = (props: RowProps, id: string | null) => {
  if (!id) return false;
  for (let cur: string | null = id, i = 0; cur && i < 200; i++) {
    if (cur === props.entry.id) return true;
    cur = props.forest.parentOf(cur) ?? props.forest.answerOf(cur);
  }
  return false;
};

const sameInside = (a: RowProps, b: RowProps, pick: (p: RowProps) => string | null) => {
  const inside = holds(a, pick(a));
  return inside === holds(b, pick(b)) && (!inside || pick(a) === pick(b));
};

/** Redraws only when the thought, its thread, its place or the mark or flash inside it changed. */
export const ThoughtRow = memo(Row, (a, b) => {
  return (
    a.entry === b.entry &&
    a.stamp === b.stamp &&
    a.depth === b.depth &&
    a.showTime === b.showTime &&
    a.filtered === b.filtered &&
    a.reader === b.reader &&
    a.forest.nested === b.forest.nested &&
    a.isOpen === b.isOpen &&
    a.onToggle === b.onToggle &&
    sameInside(a, b, (p) => p.markedId) &&
    sameInside(a, b, (p) => p.flashId)
  );
});
