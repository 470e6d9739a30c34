import { memo, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { api } from "../../shared/api";
import { KIND_LABELS } from "../../shared/helpers/labels";
import { applyKeystroke, backspaceAtStart, MARK_CHIP_TITLE, MARK_HINT, MARKS, type Draft } from "../../shared/helpers/marks";
import { countNoun, fullDateTime, hourMinute } from "../../shared/helpers/time";
import { errorText } from "../../shared/command-error";
import { toast } from "../../shared/toasts";
import type { Forest } from "./forest";
import type { Entry } from "./types";

/** A thought's text: Markdown with raw HTML left out, so typed markup stays text. */
export const ThoughtText = memo(function ThoughtText({ body }: { body: string }) {
  return (
    <div className="qm-md">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml>
        {body}
      </Markdown>
    </div>
  );
});

type BoxKind = "answer" | "below";

export const ESC_ARMED_TEXT = "You have text here. Esc again gives it up · Enter saves it.";

/** Whether an Esc closes the box: in Reader mode a box holding text asks for a second Esc. */
export function escCloses(reader: boolean, draft: Draft, armed: boolean): boolean {
  return !reader || armed || (draft.text === "" && !draft.mark);
}

function NewThoughtBox({ kind, entry, reader, onDone }: { kind: BoxKind; entry: Entry; reader: boolean; onDone: () => void }) {
  const [draft, setDraftState] = useState<Draft>({ text: "", mark: null });
  const [busy, setBusy] = useState(false);
  const [armed, setArmed] = useState(false);
  const setDraft = (d: Draft) => {
    setArmed(false);
    setDraftState(d);
  };
  const answer = kind === "answer";
  const submit = async () => {
    const body = draft.text.trim();
    if (body === "" || busy) return;
    setBusy(true);
    try {
      if (answer) await api.entry.answer(entry.id, body);
      else await api.entry.add({ context_id: entry.context_id, kind: draft.mark ?? "thought", body, parent_id: entry.id });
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
    <div className="qm-box">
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

export interface RowProps {
  entry: Entry;
  depth: number;
  forest: Forest;
  stamp: string;
  isOpen: (id: string) => boolean;
  onToggle: (id: string) => void;
  markedId: string | null;
  showTime: boolean;
  filtered: boolean;
  reader: boolean;
}

function Row({ entry, depth, forest, isOpen, onToggle, markedId, showTime, filtered, reader }: RowProps) {
  const [box, setBox] = useState<BoxKind | null>(null);
  const children = forest.children(entry.id);
  const answers = forest.answers(entry.id);
  const open = filtered || forest.pruned(entry.id) || isOpen(entry.id);
  const below = children.length;
  const label = KIND_LABELS[entry.kind] ?? entry.kind;
  const plain = entry.kind === "thought" || entry.kind === "observation";
  const isAnswer = forest.answerOf(entry.id) !== null;
  const state = entry.kind === "question" && entry.state === "resolved" ? "Answered" : entry.kind === "action" && entry.state === "resolved" ? "Done" : entry.in_progress ? "In progress" : null;
  return (
    <div className="qm-thought" data-entry={entry.id} data-kind={entry.kind} data-depth={depth} data-marked={markedId === entry.id || undefined} data-testid="thought">
      <div className="qm-thought-line">
        <span className="qm-thought-time" title={fullDateTime(entry.created_at)} data-shown={showTime || undefined}>
          {hourMinute(entry.created_at)}
        </span>
        {!plain ? <span className={`qm-kind qm-kind-${entry.kind}`}>{label}</span> : null}
        {isAnswer ? <span className="qm-kind qm-kind-answer">Answer</span> : null}
        {state ? <span className="qm-state">{state}</span> : null}
        {entry.moved_to ? <span className="qm-state">Moved</span> : null}
        <div className="qm-thought-body">
          <ThoughtText body={entry.body} />
        </div>
        <span className="qm-thought-actions">
          {entry.kind === "question" || isAnswer ? (
            <button type="button" onClick={() => setBox("answer")} disabled={!!entry.moved_to}>
              Answer
            </button>
          ) : null}
          {!entry.moved_to && !isAnswer ? (
            <button type="button" onClick={() => setBox("below")}>
              Add below
            </button>
          ) : null}
        </span>
      </div>
      {answers.length ? (
        <div className="qm-answers">
          {answers.map((a) => (
            <ThoughtRow key={a.id} entry={a} depth={depth + 1} forest={forest} stamp={forest.stamp(a.id)} isOpen={isOpen} onToggle={onToggle} markedId={markedId} showTime={false} filtered={filtered} reader={reader} />
          ))}
        </div>
      ) : null}
      {box ? <NewThoughtBox kind={box} reader={reader} entry={box === "answer" && isAnswer ? forest.byId.get(forest.answerOf(entry.id)!)! : entry} onDone={() => setBox(null)} /> : null}
      {below > 0 && !filtered && !forest.pruned(entry.id) ? (
        <button type="button" className="qm-branch-toggle" title={open ? "Hide the thoughts below" : "Show the thoughts below"} aria-expanded={open} onClick={() => onToggle(entry.id)}>
          {countNoun(forest.below(entry.id) - answers.reduce((n, a) => n + 1 + forest.below(a.id), 0), "thought")} below
        </button>
      ) : null}
      {open && children.length ? (
        <div className="qm-children">
          {children.map((c) => (
            <ThoughtRow key={c.id} entry={c} depth={depth + 1} forest={forest} stamp={forest.stamp(c.id)} isOpen={isOpen} onToggle={onToggle} markedId={markedId} showTime={false} filtered={filtered} reader={reader} />
          ))}
        </div>
      ) : null}
    </div>
  );
}

const markInside = (props: RowProps) => {
  const id = props.markedId;
  if (!id) return false;
  for (let cur: string | null = id, i = 0; cur && i < 200; i++) {
    if (cur === props.entry.id) return true;
    cur = props.forest.parentOf(cur) ?? props.forest.answerOf(cur);
  }
  return false;
};

/** Redraws only when the thought, its thread, its place or the mark inside it changed. */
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
    markInside(a) === markInside(b) &&
    (!markInside(a) || a.markedId === b.markedId)
  );
});
