import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { ChevronDown, ChevronRight, Plus, Unlink } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { childrenOf, flattenTree, moveNote, moveTargets, noteTitle, type NoteMove, type OutlineRow } from "../../shared/helpers/notebook";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { FEATURES } from "../../shared/not-built";
import { readKey } from "../../shared/storage";
import { WRAP_KEY } from "../../shared/theme";
import { toast } from "../../shared/toasts";
import { useContextList, uiStore } from "../../main/hooks";
import { TextView } from "../text";
import { goTo, workspace } from "../working";
import { setPanelTitle } from "../workspace";
import { aidFor, applyEdit } from "./aids";
import { followSource, notebooks, openContext, useNotebooks } from "./notebooks";
import { openThrough } from "./panel-actions";
import { isNoteDirty, isTitleDirty, type NoteEntry, type NotebookEntry, type NotebookThought } from "./store";
import {
  changedSinceText,
  fedByLabel,
  fedByRefusal,
  linkedThoughtSub,
  panelTitle,
  sourceLine,
  sourcesSummary,
  thoughtFirstLine,
  type NoteSource,
  type SourceContext,
} from "./texts";
import { claimFocus } from "../../ui/focus";
import { Menu, MenuItem, MenuSeparator, MoreMenu } from "../../ui/Menu";
import "./notebook.css";

/** Below this width the tree gives way to a chooser. */
const NARROW_PX = 460;
const FOCUS_FRAMES = 60;
const shortcut = (k: string) => showInAppShortcut(k, isMac());

type Mode = "write" | "read";
interface PanelState {
  note: string | null;
  mode: Mode;
  closed: string[];
  linked: boolean;
}

function readState(s: Record<string, unknown> | undefined): PanelState {
  const closed = Array.isArray(s?.closed) ? (s!.closed as unknown[]).filter((x): x is string => typeof x === "string") : [];
  return { note: typeof s?.note === "string" ? s.note : null, mode: s?.mode === "read" ? "read" : "write", closed, linked: s?.linked === true };
}

/**
 * Focuses an element on each frame until it has focus, giving up after 60 frames or at the user's
 * first key or press. A claimed focus is also kept against the automatic moves that come after.
 */
function focusWithRetry(get: () => HTMLElement | null, select = false, claim = false): () => void {
  let frames = 0;
  let raf = 0;
  const stop = () => {
    cancelAnimationFrame(raf);
    window.removeEventListener("keydown", stop, true);
    window.removeEventListener("pointerdown", stop, true);
  };
  const step = () => {
    const el = get();
    if (el && document.activeElement === el) {
      if (claim) claimFocus(el);
      return stop();
    }
    if (el) {
      if (claim) claimFocus(el);
      else el.focus();
      if (select && el instanceof HTMLInputElement) el.select();
      if (document.activeElement === el) return stop();
    }
    if (++frames >= FOCUS_FRAMES) return stop();
    raf = requestAnimationFrame(step);
  };
  window.addEventListener("keydown", stop, true);
  window.addEventListener("pointerdown", stop, true);
  raf = requestAnimationFrame(step);
  return stop;
}

function useKnowledgeStamp(): number {
  return useContextList((s) => s.stamps.knowledge);
}

// ---- the header: title, where it comes from, its linked thoughts ----

function FedBy({ nb }: { nb: string }) {
  const stamp = useKnowledgeStamp();
  const [list, setList] = useState<SourceContext[]>([]);
  useEffect(() => {
    let live = true;
    api.exploration.sourceContexts(nb).then(
      (r) => live && setList(r ?? []),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [nb, stamp]);
  if (list.length === 0) return null;
  const changed = changedSinceText(list);
  return (
    <p className="qm-nb-fed" data-testid="fed-by">
      <span className="qm-muted">Fed by</span>
      {list.map((c) => (
        <button
          key={c.context_id}
          type="button"
          className="qm-chip"
          onClick={() => {
            const refusal = fedByRefusal(c);
            if (refusal) toast.info(refusal);
            else openContext(c.context_id);
          }}
        >
          {fedByLabel(c)}
        </button>
      ))}
      {changed ? <span className="qm-muted">{changed}</span> : null}
      {changed && FEATURES.ai ? (
        <button type="button" className="qm-link" onClick={() => uiStore.getState().openDialog({ type: "convert", notebookId: nb })}>
          Update…
        </button>
      ) : null}
    </p>
  );
}

const thoughtAvailable = (t: NotebookThought) => !t.deleted && !t.context_deleted && !t.context_archived;

function LinkedThoughts({ nb, book, open, onToggle }: { nb: string; book: NotebookEntry; open: boolean; onToggle: () => void }) {
  const link = () => uiStore.getState().openDialog({ type: "link-thought", notebookId: nb, title: panelTitle(book) });
  const thoughts = book.thoughts;
  if (thoughts.length === 0) {
    return (
      <p className="qm-nb-linked qm-muted" data-testid="linked-thoughts">
        No linked thoughts. Link one to keep this notebook beside where the idea came from.{" "}
        <button type="button" className="qm-link" onClick={link}>
          Link a thought
        </button>
      </p>
    );
  }
  return (
    <div className="qm-nb-linked" data-testid="linked-thoughts">
      <div className="qm-nb-linked-row">
        <button type="button" className="qm-nb-toggle" aria-expanded={open} onClick={onToggle}>
          {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
          Linked thoughts <span className="qm-count">{thoughts.length}</span>
          {!open ? <span className="qm-muted qm-nb-first">· {thoughtFirstLine(thoughts[0]!)}</span> : null}
        </button>
        <button type="button" className="qm-link" onClick={link}>
          Link a thought
        </button>
      </div>
      {open ? (
        <ul className="qm-nb-thoughts">
          {thoughts.map((t) => (
            <li key={t.id}>
              <button
                type="button"
                disabled={!thoughtAvailable(t)}
                title={thoughtAvailable(t) ? "Go to the thought" : "This thought cannot be shown right now"}
                onClick={() => void goTo(t)}
              >
                <span>{thoughtFirstLine(t)}</span>
                <span className="qm-muted">{linkedThoughtSub(t)}</span>
              </button>
              <button
                type="button"
                className="qm-icon-btn"
                aria-label="Unlink (the thought and the notebook stay as they are)"
                title="Unlink (the thought and the notebook stay as they are)"
                onClick={async () => {
                  if (await notebooks.unlink(nb, t.id)) toast.info("Unlinked. The thought is unchanged.");
                }}
              >
                <Unlink size={14} aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

/** Enter in the title: on to the note's text (the reader in read mode, "New note" without notes). */
function TitleField({ nb, book, inputRef, toText }: { nb: string; book: NotebookEntry; inputRef: RefObject<HTMLInputElement | null>; toText: () => HTMLElement | null | undefined }) {
  const value = book.titleDraft ?? book.title;
  return (
    <input
      ref={inputRef}
      className="qm-title-field"
      aria-label="Notebook title"
      data-testid="notebook-title"
      placeholder="Untitled notebook"
      title={value}
      value={value}
      onFocus={(e) => {
        if (value.trim() === "" || value === "Untitled notebook") e.currentTarget.select();
      }}
      onChange={(e) => notebooks.editTitle(nb, e.target.value)}
      onBlur={() => void notebooks.saveTitle(nb, true)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          const text = toText();
          // Leaving the field saves the title; where there is nowhere to go it is saved in place.
          if (text) text.focus();
          else void notebooks.saveTitle(nb, true);
        }
      }}
    />
  );
}

// ---- the tree ----

const rowLabel = (n: NoteEntry) => noteTitle(n);

function NoteTree({
  book,
  rows,
  selected,
  onSelect,
  onToggle,
  onAdd,
  onMove,
}: {
  book: NotebookEntry;
  rows: OutlineRow<NoteEntry>[];
  selected: string | null;
  onSelect: (id: string) => void;
  onToggle: (id: string, open: boolean) => void;
  onAdd: (parent: string | null) => void;
  onMove: (id: string, move: NoteMove) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const focusRow = (id: string) => box.current?.querySelector<HTMLButtonElement>(`[data-note-row="${CSS.escape(id)}"]`)?.focus();
  const keys = (e: React.KeyboardEvent, i: number) => {
    if (e.ctrlKey || e.metaKey) return;
    const row = rows[i]!;
    const id = row.note.id;
    if (e.altKey) {
      const move = ({ ArrowUp: "up", ArrowDown: "down", ArrowRight: "indent", ArrowLeft: "outdent" } as const)[e.key as "ArrowUp"];
      if (!move) return;
      e.preventDefault();
      onMove(id, move);
      setTimeout(() => focusRow(id), 80);
      return;
    }
    switch (e.key) {
      case "ArrowUp":
        if (i > 0) focusRow(rows[i - 1]!.note.id);
        break;
      case "ArrowDown":
        if (i < rows.length - 1) focusRow(rows[i + 1]!.note.id);
        break;
      case "ArrowRight":
        if (row.children > 0 && !row.open) onToggle(id, true);
        else if (row.open) focusRow(rows[i + 1]!.note.id);
        break;
      case "ArrowLeft":
        if (row.open) onToggle(id, false);
        else if (row.note.parent_id && book.notes.some((n) => n.id === row.note.parent_id)) focusRow(row.note.parent_id);
        break;
      default:
        return;
    }
    e.preventDefault();
  };
  return (
    <div className="qm-nb-tree" ref={box}>
      {/* "New note" stays outside the tree, which holds tree items only. */}
      <div className="qm-nb-tree-rows" role="tree" aria-label="Notes">
        {rows.map((r, i) => {
          const label = rowLabel(r.note);
          return (
            <div key={r.note.id} className="qm-nb-row" data-depth={r.depth} role="treeitem" aria-selected={r.note.id === selected} aria-expanded={r.children ? r.open : undefined} style={{ paddingLeft: 4 + r.depth * 14 }}>
              {r.children ? (
                <button
                  type="button"
                  className="qm-nb-caret"
                  aria-label={r.open ? "Close the notes inside" : "Show the notes inside"}
                  title={r.open ? "Close the notes inside" : "Show the notes inside"}
                  tabIndex={-1}
                  onClick={() => onToggle(r.note.id, !r.open)}
                >
                  {r.open ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
                </button>
              ) : (
                <span className="qm-nb-caret" />
              )}
              <button
                type="button"
                className="qm-nb-row-btn"
                data-note-row={r.note.id}
                title={`${label}\nAlt+arrows move it`}
                onClick={() => onSelect(r.note.id)}
                onKeyDown={(e) => keys(e, i)}
              >
                {label}
              </button>
              <button type="button" className="qm-nb-row-add" aria-label="New note inside this one" title="New note inside this one" tabIndex={-1} onClick={() => onAdd(r.note.id)}>
                <Plus size={13} aria-hidden />
              </button>
            </div>
          );
        })}
      </div>
      <button type="button" className="qm-nb-new" onClick={() => onAdd(null)}>
        <Plus size={13} aria-hidden /> New note
      </button>
    </div>
  );
}

function NoteChooser({ all, selected, onSelect, onAdd }: { all: OutlineRow<NoteEntry>[]; selected: string | null; onSelect: (id: string) => void; onAdd: () => void }) {
  const at = all.findIndex((r) => r.note.id === selected);
  return (
    <div className="qm-menu-anchor">
      <Menu
        align="start"
        className="qm-nb-chooser-menu"
        trigger={
          <button type="button" className="qm-nb-chooser" title="Choose a note">
            {at + 1}/{all.length} <ChevronDown size={13} aria-hidden />
          </button>
        }
      >
        {all.map((r) => (
          <MenuItem key={r.note.id} style={{ paddingLeft: 10 + r.depth * 14 }} onSelect={() => onSelect(r.note.id)}>
            {rowLabel(r.note)}
          </MenuItem>
        ))}
        <MenuSeparator />
        <MenuItem onSelect={onAdd}>New note</MenuItem>
      </Menu>
    </div>
  );
}

// ---- the note ----

function Sources({ note }: { note: NoteEntry }) {
  const stamp = useKnowledgeStamp();
  const [reply, setReply] = useState<{ untouched: boolean; sources: NoteSource[] } | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let live = true;
    api.exploration.noteSources(note.id).then(
      (r) => live && setReply(r),
      () => live && setReply(null),
    );
    return () => {
      live = false;
    };
  }, [note.id, note.rev, stamp]);
  if (!reply || reply.sources.length === 0) return null;
  return (
    <div className="qm-nb-sources" data-testid="note-sources">
      <button type="button" className="qm-link qm-muted" aria-expanded={open} onClick={() => setOpen(!open)}>
        Made from {sourcesSummary(reply.sources)}
        {reply.untouched ? "" : " · changed since it was written"}
      </button>
      {open ? (
        <ul>
          {reply.sources.map((s) => (
            <li key={`${s.source_type}:${s.source_id}`}>
              <button type="button" onClick={() => followSource(s)}>
                {sourceLine(s)}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

function NoteEditor({
  nb,
  note,
  mode,
  setMode,
  scroll,
  focusToken,
  takeFocus,
  menu,
  chooser,
}: {
  nb: string;
  note: NoteEntry;
  mode: Mode;
  setMode: (m: Mode) => void;
  scroll: { get(key: string): number; set(key: string, top: number): void };
  focusToken: number;
  takeFocus: () => boolean;
  menu: ReactNode;
  chooser: ReactNode;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  const reader = useRef<HTMLDivElement>(null);
  const title = useRef<HTMLInputElement>(null);
  const composing = useRef(false);
  const wrap = readKey(WRAP_KEY) !== "off";
  const key = `${note.id}:${mode}`;
  useLayoutEffect(() => {
    const el = mode === "write" ? area.current : reader.current;
    if (el) el.scrollTop = scroll.get(key);
  }, [key]);
  useEffect(() => {
    if (mode !== "write" || !takeFocus()) return;
    return focusWithRetry(() => area.current);
  }, [focusToken, mode]);
  const onScroll = (e: React.UIEvent<HTMLElement>) => {
    scroll.set(key, Math.round(e.currentTarget.scrollTop));
    workspace.scheduleSave();
  };
  const busy = isNoteDirty(note) || note.saving;
  return (
    <div className="qm-nb-note" data-testid="note-editor" data-note={note.id}>
      <div className="qm-nb-note-head">
        {chooser}
        <input
          ref={title}
          className="qm-nb-note-title"
          aria-label="Note title"
          data-testid="note-title"
          placeholder="Untitled"
          title={note.title}
          value={note.title}
          onChange={(e) => notebooks.editNote(nb, note.id, { title: e.target.value.replace(/\r?\n/g, " ") })}
          onBlur={() => void notebooks.saveNote(nb, note.id, true)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              // At once, so that the next keys already land in the text.
              if (mode === "read") setMode("write");
              else area.current?.focus();
            }
          }}
        />
        <span className="qm-muted qm-nb-status" data-testid="note-status">
          {busy ? "Saving…" : "Saved"}
        </span>
        <div className="qm-nb-switch" role="group" aria-label="Write or read">
          <button type="button" aria-pressed={mode === "write"} title={`Write the Markdown (${shortcut("Ctrl+E")})`} onClick={() => setMode("write")}>
            write
          </button>
          <button type="button" aria-pressed={mode === "read"} title={`Read it as it renders (${shortcut("Ctrl+E")})`} onClick={() => setMode("read")}>
            read
          </button>
        </div>
        {menu}
      </div>
      {note.conflict ? (
        <div className="qm-conflict" role="alert">
          <span>This note was changed elsewhere while you were writing. Nothing was overwritten.</span>
          <button type="button" onClick={() => void notebooks.keepMine(nb, note.id)}>
            Keep mine
          </button>
          <button type="button" onClick={() => void notebooks.useCurrent(nb, note.id)}>
            Use the current version
          </button>
        </div>
      ) : null}
      {mode === "write" ? (
        <textarea
          ref={area}
          className="qm-nb-text"
          data-testid="note-text"
          aria-label="Note text"
          spellCheck
          wrap={wrap ? "soft" : "off"}
          placeholder="Write here. Markdown works: # heading, - list, - [ ] task, > quote, ``` code"
          value={note.body}
          onScroll={onScroll}
          onChange={(e) => notebooks.editNote(nb, note.id, { body: e.target.value })}
          onBlur={() => void notebooks.saveNote(nb, note.id, true)}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => (composing.current = false)}
          onKeyDown={(e) => {
            const ta = e.currentTarget;
            const edit = aidFor(
              { key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, alt: e.altKey, shift: e.shiftKey, composing: composing.current || e.nativeEvent.isComposing },
              { text: ta.value, start: ta.selectionStart, end: ta.selectionEnd },
            );
            if (!edit) return;
            e.preventDefault();
            e.stopPropagation();
            applyEdit(ta, edit);
          }}
        />
      ) : (
        <div ref={reader} className="qm-nb-read" data-testid="note-read" tabIndex={-1} onScroll={onScroll} onDoubleClick={() => setMode("write")}>
          {note.body.trim() === "" ? (
            <p className="qm-muted">Nothing written yet. Double-click, or press {shortcut("Ctrl+E")}, to write.</p>
          ) : (
            <TextView text={note.body} doc />
          )}
        </div>
      )}
      <Sources note={note} />
    </div>
  );
}

// ---- the panel ----

export function NotebookPanel({ panelId }: { panelId: string }) {
  const record = useStore(workspace.store, (s) => s.ws.instances[panelId]);
  const nb = record?.subject?.kind === "exploration" ? record.subject.id : null;
  const book = useNotebooks((s) => (nb ? s.books[nb] : undefined));
  const state = readState(record?.state);
  const titleRef = useRef<HTMLInputElement>(null);
  const section = useRef<HTMLElement>(null);
  const [narrow, setNarrow] = useState(false);
  const [focusToken, setFocusToken] = useState(0);
  const focusAsked = useRef(false);
  const askEditorFocus = () => {
    focusAsked.current = true;
    setFocusToken((t) => t + 1);
  };
  const takeEditorFocus = () => {
    const asked = focusAsked.current;
    focusAsked.current = false;
    return asked;
  };
  const scrollMap = useRef<Record<string, number>>(
    typeof record?.state.scroll === "object" && record.state.scroll !== null ? { ...(record.state.scroll as Record<string, number>) } : {},
  );

  useEffect(() => {
    if (!nb) return;
    notebooks.watch(nb);
    return () => void notebooks.unwatch(nb);
  }, [nb]);
  const title = panelTitle(book);
  useEffect(() => setPanelTitle(panelId, title), [panelId, title]);
  useEffect(() => workspace.registerStateSaver(panelId, () => ({ scroll: { ...scrollMap.current } })), [panelId]);
  useEffect(() => {
    const el = section.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setNarrow(el.clientWidth < NARROW_PX));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const ready = book?.status === "ready";
  useEffect(() => {
    if (!nb || !ready) return;
    if (notebooks.takeFocus("focusTitle", nb)) return focusWithRetry(() => titleRef.current, true, true);
    if (notebooks.takeFocus("focusEditor", nb)) askEditorFocus();
  }, [nb, ready]);

  const notes = book?.notes ?? [];
  const closed = useMemo(() => new Set(state.closed), [state.closed.join(",")]);
  const rows = useMemo(() => flattenTree(notes, closed), [notes, closed]);
  const all = useMemo(() => flattenTree(notes, new Set()), [notes]);
  const current = notes.find((n) => n.id === state.note) ?? rows[0]?.note ?? null;
  useEffect(() => {
    if (current && current.id !== state.note) workspace.setPanelState(panelId, { note: current.id });
  }, [current?.id, state.note]);

  if (!nb) return <p className="qm-panel-note">Nothing is open here.</p>;
  let body: ReactNode;
  if (!book || book.status === "loading") body = <p className="qm-panel-note">Loading…</p>;
  else if (book.status === "gone") body = <p className="qm-panel-note">This notebook no longer exists.</p>;
  else if (book.deleted) body = <p className="qm-panel-note">This notebook was deleted. Restore it from Recently deleted (in Settings) and it opens again here.</p>;
  // Read before the notebook's own body is built below: the keys work only on a loaded notebook.
  const loaded = !body && !!book;

  const setState = (patch: Partial<PanelState>) => workspace.setPanelState(panelId, patch);
  const settleCurrent = () => {
    if (current) void notebooks.saveNote(nb, current.id, true);
  };
  const select = (id: string) => {
    if (current && current.id !== id) settleCurrent();
    setState({ note: id, closed: openThrough(panelId, notes, notes.find((n) => n.id === id)?.parent_id ?? null) });
  };
  const add = async (parent: string | null) => {
    settleCurrent();
    const id = await notebooks.addNote(nb, parent);
    if (!id) return;
    setState({ note: id, mode: "write", closed: openThrough(panelId, notebooks.store.getState().books[nb]?.notes ?? notes, parent) });
    askEditorFocus();
  };
  const move = (id: string, how: NoteMove) => {
    const to = moveNote(notes, id, how);
    if (!to) return;
    setState({ closed: openThrough(panelId, notes, to.parent) });
    void notebooks.moveNote(nb, id, to);
  };
  const setMode = (mode: Mode) => {
    if (mode === state.mode) {
      if (mode === "write") askEditorFocus();
      return;
    }
    if (mode === "read") settleCurrent();
    setState({ mode });
    if (mode === "write") askEditorFocus();
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    if (!mod || !loaded) return;
    const k = e.key.toLowerCase();
    if (k === "e" && !e.altKey && !e.shiftKey) {
      e.preventDefault();
      e.stopPropagation();
      const toRead = state.mode === "write";
      setMode(toRead ? "read" : "write");
      // The text area goes away with write mode: the reader takes the focus so that the next
      // Ctrl+E still lands in this panel.
      if (toRead) requestAnimationFrame(() => section.current?.querySelector<HTMLElement>("[data-testid=note-read]")?.focus());
    } else if (k === "s") {
      e.preventDefault();
      e.stopPropagation();
      settleCurrent();
      if (book && isTitleDirty(book)) void notebooks.saveTitle(nb, false);
    }
  };

  if (!body && book) {
    const noteMenu = current ? (
      <MoreMenu
        label="Note menu"
        iconSize={16}
        items={[
          { text: "New note inside this one", act: () => void add(current.id) },
          moveNote(notes, current.id, "up") && { text: "Move up", act: () => move(current.id, "up") },
          moveNote(notes, current.id, "down") && { text: "Move down", act: () => move(current.id, "down") },
          moveNote(notes, current.id, "indent") && { text: "Move inside the note above", act: () => move(current.id, "indent") },
          moveNote(notes, current.id, "outdent") && { text: "Move out a level", act: () => move(current.id, "outdent") },
          (current.parent_id !== null || moveTargets(notes, current.id).length > 0) && {
            text: "Move to…",
            act: () => uiStore.getState().openDialog({ type: "note-move-to", panelId, notebookId: nb, noteId: current.id }),
          },
          {
            text: "Delete note…",
            danger: true,
            act: () => {
              const inside = childrenOf(notes, current.id).length;
              if (current.title.trim() === "" && current.body.trim() === "" && inside === 0) void notebooks.deleteNote(nb, current.id);
              else uiStore.getState().openDialog({ type: "delete-note", notebookId: nb, noteId: current.id, label: rowLabel(current), inside });
            },
          },
        ]}
      />
    ) : null;
    body = (
      <>
        <header className="qm-nb-header">
          <div className="qm-title-row">
            <TitleField
              nb={nb}
              book={book}
              inputRef={titleRef}
              toText={() => section.current?.querySelector<HTMLElement>("[data-testid=note-editor] textarea, [data-testid=note-read], .qm-nb-empty button")}
            />
            {narrow ? (
              <button type="button" className="qm-icon-btn" aria-label="New note" title="New note" onClick={() => void add(null)}>
                <Plus size={16} aria-hidden />
              </button>
            ) : null}
            <MoreMenu
              label="Notebook actions"
              iconSize={16}
              items={[
                { text: "Link a thought…", act: () => uiStore.getState().openDialog({ type: "link-thought", notebookId: nb, title }) },
                FEATURES.ai && { text: "Update from its contexts…", act: () => uiStore.getState().openDialog({ type: "convert", notebookId: nb }) },
                {
                  text: "Rename",
                  act: () =>
                    setTimeout(() => {
                      titleRef.current?.focus();
                      titleRef.current?.select();
                    }, 60),
                },
                { text: "Delete this notebook…", danger: true, act: () => uiStore.getState().openDialog({ type: "delete-notebook", notebookId: nb, notes: notes.length }) },
              ]}
            />
          </div>
          <FedBy nb={nb} />
          <LinkedThoughts nb={nb} book={book} open={state.linked} onToggle={() => setState({ linked: !state.linked })} />
        </header>
        {notes.length === 0 ? (
          <div className="qm-panel-note qm-nb-empty">
            <p>This notebook has no notes.</p>
            <button type="button" className="qm-primary-btn" onClick={() => void add(null)}>
              New note
            </button>
          </div>
        ) : (
          <div className="qm-nb-body">
            {narrow ? null : <NoteTree book={book} rows={rows} selected={current?.id ?? null} onSelect={select} onToggle={(id, open) => setState({ closed: open ? state.closed.filter((c) => c !== id) : [...state.closed, id] })} onAdd={(p) => void add(p)} onMove={move} />}
            {current ? (
              <NoteEditor
                key={current.id}
                nb={nb}
                note={current}
                mode={state.mode}
                setMode={setMode}
                focusToken={focusToken}
                takeFocus={takeEditorFocus}
                scroll={{ get: (k) => scrollMap.current[k] ?? 0, set: (k, top) => void (scrollMap.current[k] = top) }}
                menu={noteMenu}
                chooser={narrow ? <NoteChooser all={all} selected={current.id} onSelect={select} onAdd={() => void add(null)} /> : null}
              />
            ) : null}
          </div>
        )}
      </>
    );
  }
  return (
    <section ref={section} className="qm-panel qm-nb" data-testid="notebook-panel" data-notebook={nb} data-panel={panelId} onKeyDown={onKeyDown}>
      {body}
    </section>
  );
}
