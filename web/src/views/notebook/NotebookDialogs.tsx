import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { BookOpen, CheckCircle2, FilePlus, MessageSquare } from "lucide-react";
import { api } from "../../shared/api";
import { cut, flattenTree, moveTargets, noteCount, noteTitle, notebookTitle } from "../../shared/helpers/notebook";
import { relativeTime } from "../../shared/helpers/time";
import { runAndReport, toast } from "../../shared/toasts";
import type { Dialog } from "../../main/hooks";
import { Buttons, closeDialog, Frame, useDialogAction } from "../../ui/Frame";
import { PickField, PickListBox, usePickList } from "../../ui/PickList";
import { notebooks } from "./notebooks";
import { deleteNotebook, endOf, moveInPanel } from "./panel-actions";
import { deleteNoteText, deleteNotebookText, thoughtFirstLine } from "./texts";

export const QUERY_DELAY_MS = 140;

interface Row {
  id: string;
  icon: ReactNode;
  label: string;
  sub: string;
  done?: boolean;
}

/** A search field over a list: Up and Down move the highlight, Enter or a click chooses. */
function Chooser({
  title,
  description,
  placeholder,
  first,
  search,
  empty,
  onChoose,
  footer,
  testId,
}: {
  title: string;
  description?: string;
  placeholder: string;
  first?: Row;
  search: (q: string) => Promise<Row[] | null>;
  empty: (q: string) => string;
  onChoose: (row: Row) => void;
  footer?: ReactNode;
  testId: string;
}) {
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<Row[] | null>(null);
  const [at, setAt] = useState(0);
  const seq = useRef(0);
  useEffect(() => {
    const n = ++seq.current;
    const run = () =>
      void runAndReport(() => search(query.trim())).then((rows) => {
        if (n !== seq.current) return;
        setFound(rows ?? []);
        setAt(0);
      });
    if (query.trim() === "") {
      run();
      return;
    }
    const t = setTimeout(run, QUERY_DELAY_MS);
    return () => clearTimeout(t);
  }, [query, search]);
  const rows = useMemo(() => [...(first ? [first] : []), ...(found ?? [])], [first, found]);
  const list = usePickList({ items: rows, label: title, text: query, onText: setQuery, highlighted: at, onHighlight: setAt, onPick: onChoose, isDisabled: (r) => !!r.done });
  return (
    <Frame title={title} description={description} testId={testId} footer={footer}>
      <PickField pick={list} label={placeholder} placeholder={placeholder} className="qm-input qm-chooser-search" />
      <PickListBox
        pick={list}
        items={rows}
        className="qm-chooser"
        itemKey={(r) => r.id}
        render={(r) => (
          <>
            <span className="qm-chooser-icon">{r.icon}</span>
            <span className="qm-chooser-label">{r.label}</span>
            <span className="qm-muted">{r.sub}</span>
          </>
        )}
        empty={found && found.length === 0 ? <p className="qm-muted">{empty(query.trim())}</p> : null}
      />
    </Frame>
  );
}

const thoughtCount = (n: number) => (n === 1 ? "1 thought" : `${n} thoughts`);

function NotebookPicker({ thought }: { thought: { id: string; label: string } | null }) {
  const search = useMemo(
    () => async (q: string) => {
      const list = await api.exploration.list(q, thought?.id ?? null);
      return list.map<Row>((n) => ({
        id: n.id,
        icon: <BookOpen size={14} aria-hidden />,
        label: notebookTitle(n.title),
        sub: n.linked ? "Already linked" : `${noteCount(n.notes)} · ${thoughtCount(n.thoughts)} · ${relativeTime(n.updated_at)}`,
        done: n.linked,
      }));
    },
    [thought?.id],
  );
  const first: Row = { id: "", icon: <FilePlus size={14} aria-hidden />, label: thought ? "New notebook from this thought" : "New notebook", sub: "" };
  return (
    <Chooser
      testId="notebook-picker"
      title={thought ? "Add to notebook" : "Open a notebook"}
      description={thought ? cut(thought.label, 70) : undefined}
      placeholder="Search notebooks…"
      first={first}
      search={search}
      empty={(q) => (q ? "No notebook found." : "No notebooks yet.")}
      onChoose={async (r) => {
        closeDialog();
        if (r.id === "") return void notebooks.create(thought?.id ?? null);
        if (!thought) return notebooks.open(r.id);
        if (await notebooks.link(r.id, thought.id)) toast.info(`Added to “${r.label}”. The thought stays where it is.`);
      }}
    />
  );
}

function LinkThoughtDialog({ notebookId, title }: { notebookId: string; title: string }) {
  const [linked, setLinked] = useState<Set<string>>(() => new Set(notebooks.store.getState().books[notebookId]?.thoughts.map((t) => t.id) ?? []));
  const linkedRef = useRef(linked);
  linkedRef.current = linked;
  const [version, setVersion] = useState(0);
  const search = useMemo(
    () => async (q: string) => {
      if (Array.from(q).length < 2) return null;
      const r = await api.search(q, 20);
      return r.entries.map<Row>((e) => {
        const done = linkedRef.current.has(e.id);
        return {
          id: e.id,
          icon: done ? <CheckCircle2 size={14} aria-hidden /> : <MessageSquare size={14} aria-hidden />,
          label: thoughtFirstLine({ body: e.snippet.replace(/[«»]/g, "") }),
          sub: done ? "Linked" : `${e.kind ?? "thought"} · ${e.context_title ?? ""}`,
          done,
        };
      });
    },
    [version],
  );
  return (
    <Chooser
      testId="link-thought"
      title="Link a thought"
      description={`To “${title}”. The thought stays where it is; nothing is copied or moved.`}
      placeholder="Search your thoughts…"
      search={search}
      empty={(q) => (Array.from(q).length < 2 ? "Type at least two characters. Contexts in the Archive are not searched." : "Nothing found.")}
      onChoose={async (r) => {
        if (await notebooks.link(notebookId, r.id)) {
          setLinked((s) => new Set([...s, r.id]));
          linkedRef.current = new Set([...linkedRef.current, r.id]);
          setVersion((v) => v + 1);
        }
      }}
      footer={
        <button type="button" className="qm-primary" onClick={closeDialog}>
          Done
        </button>
      }
    />
  );
}

function MoveToDialog({ panelId, notebookId, noteId }: { panelId: string; notebookId: string; noteId: string }) {
  const notes = notebooks.store.getState().books[notebookId]?.notes ?? [];
  const note = notes.find((n) => n.id === noteId);
  if (!note) return null;
  const allowed = new Set(moveTargets(notes, noteId).map((n) => n.id));
  const rows = flattenTree(notes, new Set()).filter((r) => allowed.has(r.note.id));
  const pick = (parent: string | null) => {
    closeDialog();
    void moveInPanel(panelId, notebookId, noteId, endOf(notes.filter((n) => n.id !== noteId), parent));
  };
  return (
    <Frame title={`Move “${noteTitle(note)}”`} description="The notes inside it go with it." testId="note-move-to">
      <ul className="qm-chooser">
        {note.parent_id !== null ? (
          <li>
            <button type="button" onClick={() => pick(null)}>
              Top level
            </button>
          </li>
        ) : null}
        {rows.map((r) => (
          <li key={r.note.id}>
            <button type="button" style={{ paddingLeft: 10 + r.depth * 16 }} onClick={() => pick(r.note.id)}>
              {noteTitle(r.note)}
            </button>
          </li>
        ))}
      </ul>
    </Frame>
  );
}

function DeleteNoteDialog({ notebookId, noteId, label, inside }: { notebookId: string; noteId: string; label: string; inside: number }) {
  const { busy, run } = useDialogAction();
  return (
    <Frame
      title="Delete this note?"
      testId="delete-note"
      footer={<Buttons label="Delete" danger busy={busy} onConfirm={() => void run(() => notebooks.deleteNote(notebookId, noteId), undefined, true)} />}
    >
      <p>{deleteNoteText(label, inside)}</p>
    </Frame>
  );
}

function DeleteNotebookDialog({ notebookId, notes }: { notebookId: string; notes: number }) {
  const { busy, run } = useDialogAction();
  return (
    <Frame title="Delete this notebook?" testId="delete-notebook" footer={<Buttons label="Delete" danger busy={busy} onConfirm={() => void run(() => deleteNotebook(notebookId), undefined, true)} />}>
      <p>{deleteNotebookText(notes)}</p>
    </Frame>
  );
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** The notebook dialogs the dialog host shows; null for any other. */
export function notebookDialog(d: Dialog): ReactNode {
  switch (d.type) {
    case "notebook-picker": {
      const t = d.thought as { id?: unknown; label?: unknown } | undefined;
      return <NotebookPicker thought={t && typeof t.id === "string" ? { id: t.id, label: str(t.label) } : null} />;
    }
    case "link-thought":
      return <LinkThoughtDialog notebookId={str(d.notebookId)} title={str(d.title)} />;
    case "note-move-to":
      return <MoveToDialog panelId={str(d.panelId)} notebookId={str(d.notebookId)} noteId={str(d.noteId)} />;
    case "delete-note":
      return <DeleteNoteDialog notebookId={str(d.notebookId)} noteId={str(d.noteId)} label={str(d.label)} inside={Number(d.inside) || 0} />;
    case "delete-notebook":
      return <DeleteNotebookDialog notebookId={str(d.notebookId)} notes={Number(d.notes) || 0} />;
    default:
      return null;
  }
}


