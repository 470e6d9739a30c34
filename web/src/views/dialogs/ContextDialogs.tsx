import { useEffect, useId, useMemo, useRef, useState } from "react";
import { api } from "../../shared/api";
import { FINISHED_LABELS, ENTITY_LABELS, USER_RELATIONS, RELATION_LABELS } from "../../shared/helpers/labels";
import { countNoun, fullDateTime, relativeTime, snippetRuns } from "../../shared/helpers/time";
import { runAndReport, toast } from "../../shared/toasts";
import type { ContextSummary, Revision, SearchHit } from "../../shared/types";
import { app, useContextList, flushers } from "../../main/hooks";
import { deleteAtOnce, deleteDialogText } from "../stream";
import { changedFields, FIELD_LABELS, FINISH, pickerRows, pickerStart, shownFields, type PickerOptions } from "./logic";
import { Buttons, closeDialog, Field, Frame, useDialogAction } from "../../ui/Frame";
import { PickField, PickListBox, usePickList } from "../../ui/PickList";
import "./dialogs.css";

const useTitle = (id: string) => useContextList((s) => s.contexts.find((c) => c.id === id)?.title ?? "");

export function FinishDialog({ contextId, how }: { contextId: string; how: "completed" | "abandoned" | "reopen" }) {
  const title = useTitle(contextId);
  const [choice, setChoice] = useState<"completed" | "abandoned">(how === "abandoned" ? "abandoned" : "completed");
  const [text, setText] = useState("");
  const { busy, run } = useDialogAction();
  const go = (f: () => Promise<unknown>, done: string) => void run(async () => (await flushers.saveAll(), await f()), done);
  if (how === "reopen") {
    return (
      <Frame title="Reopen" description={title} footer={<Buttons label="Reopen" busy={busy} onConfirm={() => go(() => api.context.reopen(contextId), "Reopened. It is back in your list.")} />}>
        <p>It goes back into your list, to work on again. What came of it and its history stay as they are.</p>
      </Frame>
    );
  }
  const t = FINISH[choice];
  const submit = () => {
    const note = text.trim();
    go(() => api.context.finish(contextId, { how: choice, outcome: note, checkpoint_note: note }), t.done);
  };
  return (
    <Frame title="Finish this context" description={title} footer={<Buttons label={t.button} busy={busy} onConfirm={submit} />}>
      <div className="qm-choices" role="radiogroup">
        {(["completed", "abandoned"] as const).map((k) => (
          <button key={k} type="button" role="radio" aria-checked={choice === k} className="qm-choice" onClick={() => setChoice(k)}>
            <strong>{FINISHED_LABELS[k].label}</strong>
            <span>{FINISHED_LABELS[k].hint}</span>
          </button>
        ))}
      </div>
      <Field label={t.label} hint="saved with the checkpoint">
        <textarea autoFocus rows={3} value={text} onChange={(e) => setText(e.target.value)} />
      </Field>
    </Frame>
  );
}

export function DeleteContextDialog({ contextId, title }: { contextId: string; title: string }) {
  const { busy, run } = useDialogAction();
  const remove = () => void run(() => app.deleteContext(contextId), "Deleted. Restore it from Settings → Recently deleted.", true);
  return (
    <Frame title="Delete this context?" description={title} footer={<Buttons label="Delete" danger busy={busy} onConfirm={remove} />}>
      <p>It disappears from your lists along with its notes, files and checkpoints. Nothing is destroyed. You can bring it all back from Settings → Recently deleted.</p>
    </Frame>
  );
}

export function HistoryDialog({ contextId }: { contextId: string }) {
  const [revisions, setRevisions] = useState<Revision[]>([]);
  const [selected, setSelected] = useState(0);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    void (async () => {
      await flushers.saveAll();
      try {
        const list = await api.revision.list("context", contextId);
        if (live) setRevisions(list);
      } catch {
        // An unreadable history shows as empty.
      }
    })();
    return () => {
      live = false;
    };
  }, [contextId]);
  const changes = useMemo(() => changedFields(revisions), [revisions]);
  const r = revisions[selected];
  const ids = useId();
  useEffect(() => {
    document.getElementById(`${ids}-${selected}`)?.scrollIntoView({ block: "nearest" });
  }, [ids, selected]);
  return (
    <Frame
      title="Edit history"
      description="Earlier versions of this context. Restoring never deletes anything."
      wide
      testId="history-dialog"
      footer={
        <>
          <span className="qm-muted qm-foot-left">{countNoun(revisions.length, "saved version")}</span>
          <button type="button" onClick={closeDialog}>
            Close
          </button>
          <button
            type="button"
            className="qm-primary"
            disabled={selected === 0 || !r || busy}
            onClick={async () => {
              if (!r) return;
              setBusy(true);
              await flushers.saveAll();
              const ok = await runAndReport(async () => (await api.revision.restore(r.id), true));
              setBusy(false);
              if (ok) {
                toast.info("Restored. The version you replaced is still in this history.");
                closeDialog();
              }
            }}
          >
            Restore this version
          </button>
        </>
      }
    >
      <div className="qm-history">
        {/* The list keeps the keyboard itself and names the chosen version, as a search field does for its list. */}
        <div>
          <ul
            className="qm-history-list"
            role="listbox"
            aria-label="Versions"
            tabIndex={revisions.length ? 0 : -1}
            aria-activedescendant={r ? `${ids}-${selected}` : undefined}
            onKeyDown={(e) => {
              if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
              e.preventDefault();
              setSelected((i) => Math.max(0, Math.min(revisions.length - 1, i + (e.key === "ArrowDown" ? 1 : -1))));
            }}
          >
            {revisions.map((rev, i) => {
              const ch = changes[i]!;
              return (
                <li key={rev.id} id={`${ids}-${i}`} role="option" aria-selected={i === selected} data-selected={i === selected || undefined} onClick={() => setSelected(i)} data-testid="history-row">
                  <span title={fullDateTime(rev.created_at)}>
                    {i === 0 ? "Current · " : ""}
                    {relativeTime(rev.created_at)}
                  </span>
                  <span className="qm-chips">
                    {ch === "created" ? (
                      <span className="qm-chip">created</span>
                    ) : (
                      ch.map((k) => (
                        <span key={k} className="qm-chip">
                          {FIELD_LABELS[k] ?? k}
                        </span>
                      ))
                    )}
                  </span>
                </li>
              );
            })}
          </ul>
          {revisions.length === 0 ? <p className="qm-muted">Loading…</p> : null}
        </div>
        <div className="qm-history-view">
          {r ? (
            shownFields(r).length ? (
              shownFields(r).map((f) => (
                <div key={f.label}>
                  <p className="qm-field-label">{f.label}</p>
                  <p className="qm-pre">{f.text}</p>
                </div>
              ))
            ) : (
              <p className="qm-muted">This version was empty.</p>
            )
          ) : null}
        </div>
      </div>
    </Frame>
  );
}

/** Lists contexts to pick one; used for moving thoughts and opening a context beside another. */
export function ContextPicker({ title, preview, options, onPick }: { title: string; preview: string; options: PickerOptions; onPick: (c: ContextSummary | null, query: string) => Promise<unknown> }) {
  const contexts = useContextList((s) => s.contexts);
  const [query, setQuery] = useState("");
  const rows = useMemo(() => pickerRows(contexts, query, options), [contexts, query, options]);
  const [row, setRow] = useState(() => pickerStart(rows, options, ""));
  const hasRows = rows.some((r) => r.kind === "context");
  const prevHas = useRef(hasRows);
  useEffect(() => {
    if (prevHas.current !== hasRows) setRow(pickerStart(rows, options, query));
    prevHas.current = hasRows;
  }, [hasRows, rows, options, query]);
  const pick = async (i: number) => {
    const r = rows[i];
    if (!r) return;
    await onPick(r.kind === "context" ? r.context : null, query.trim());
    closeDialog();
  };
  const list = usePickList({ items: rows, label: "Contexts", text: query, onText: setQuery, restart: true, highlighted: row, onHighlight: setRow, onPick: (_, i) => void pick(i) });
  return (
    <Frame title={title} testId="picker-dialog">
      <p className="qm-picker-preview">{preview}</p>
      <PickField pick={list} label="Search contexts" placeholder={options.allowNew ? "Search contexts, or type a title for a new one…" : "Search contexts…"} />
      <PickListBox
        pick={list}
        items={rows}
        className="qm-picker-list"
        itemKey={(r) => (r.kind === "new" ? "new" : r.context.id)}
        optionProps={() => ({ testId: "picker-row" })}
        render={(r) =>
          r.kind === "new" ? (
            r.title ? `New context “${r.title}”` : "Start a new context from this"
          ) : (
            <>
              <span>{r.context.title}</span>
              {r.hinted ? <span className="qm-chip">captured here</span> : null}
            </>
          )
        }
        empty={!hasRows && !options.allowNew ? <p className="qm-muted">No matching context.</p> : null}
      />
      <p className="qm-picker-keys qm-muted">↑ ↓ choose · ↵ confirm · esc cancel</p>
    </Frame>
  );
}

export function MoveNoteDialog({ entryId, label, fromContextId }: { entryId: string; label: string; fromContextId: string }) {
  const options = useMemo(() => ({ leaveOut: fromContextId, allowNew: false }), [fromContextId]);
  return (
    <ContextPicker
      title="Move this thought to another context"
      preview={label}
      options={options}
      onPick={async (c) => {
        if (!c) return;
        try {
          await api.entry.move(entryId, c.id);
          toast.info(`Moved to “${c.title}”, with everything below it, at the bottom. It stays here crossed out; restore it from its menu.`);
        } catch (e) {
          toast.error((e as Error).message);
        }
      }}
    />
  );
}

export function OpenBesideDialog({ open }: { open: (id: string) => void }) {
  const options = useMemo(() => ({ allowNew: false }), []);
  return (
    <ContextPicker
      title="Open a context beside this one"
      preview="Shown in a panel of its own beside the one you work in, also when it is open already. You can write there too; the context you work in does not change."
      options={options}
      onPick={async (c) => c && open(c.id)}
    />
  );
}

export function DeleteThoughtDialog(p: { panel: string; contextId: string; entryId: string; next: { id: string; cursor: string | null } | null; label: string; below: number; answersKept: number }) {
  const t = deleteDialogText(p.label, p.below, p.answersKept);
  const cancel = useRef<HTMLButtonElement>(null);
  const del = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  const arrows = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowLeft") cancel.current?.focus();
    else if (e.key === "ArrowRight") del.current?.focus();
  };
  return (
    <Frame
      title={t.title}
      testId="delete-thought-dialog"
      footer={
        <div onKeyDown={arrows} className="qm-foot-buttons">
          <button ref={cancel} type="button" onClick={closeDialog}>
            Cancel
          </button>
          <button
            ref={del}
            type="button"
            className="qm-danger-btn"
            onClick={() => {
              closeDialog();
              void deleteAtOnce(p.panel, p.contextId, p.entryId, p.next);
            }}
          >
            Delete
          </button>
        </div>
      }
    >
      <p className="qm-quote">{t.body}</p>
      {t.lines.map((l) => (
        <p key={l}>{l}</p>
      ))}
    </Frame>
  );
}

export function ConnectDialog({ subject }: { subject: { type: string; id: string; label: string } }) {
  const contexts = useContextList((s) => s.contexts);
  const [relation, setRelation] = useState<(typeof USER_RELATIONS)[number]>("related");
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<{ contexts: SearchHit[]; entries: SearchHit[] } | null>(null);
  const [row, setRow] = useState(0);
  const seq = useRef(0);
  useEffect(() => {
    const q = query.trim();
    const n = ++seq.current;
    if (Array.from(q).length < 2) {
      setHits(null);
      return;
    }
    const t = setTimeout(() => {
      api.search(q, 6).then(
        (r) => {
          if (n === seq.current) {
            setHits({ contexts: r.contexts, entries: r.entries });
            setRow(0);
          }
        },
        () => undefined,
      );
    }, 140);
    return () => clearTimeout(t);
  }, [query]);
  type Row = { type: string; id: string; label: string; sub: string };
  const rows: Row[] = useMemo(() => {
    if (!hits) {
      return contexts
        .filter((c) => !(subject.type === "context" && c.id === subject.id))
        .slice(0, 8)
        .map((c) => ({ type: "context", id: c.id, label: c.title, sub: c.finished ? FINISHED_LABELS[c.finished].label : "" }));
    }
    const ctx = hits.contexts.map((h) => ({
      type: "context",
      id: h.id,
      label: h.title ?? h.snippet,
      sub: h.kind === "completed" || h.kind === "abandoned" ? FINISHED_LABELS[h.kind].label : "",
    }));
    const ent = hits.entries.map((h) => ({ type: "entry", id: h.id, label: snippetRuns(h.snippet).map((r) => r.text).join(""), sub: `${h.kind ?? "note"} · ${h.context_title ?? ""}` }));
    return [...ctx, ...ent].filter((r) => !(r.type === subject.type && r.id === subject.id));
  }, [hits, contexts, subject]);
  const pick = async (r: Row | undefined) => {
    if (!r) return;
    const ok = await runAndReport(async () => (await api.link.add({ from_type: subject.type, from_id: subject.id, to_type: r.type, to_id: r.id, relation }), true));
    if (ok) {
      toast.info("Connected");
      closeDialog();
    }
  };
  const list = usePickList({ items: rows, label: "Contexts and entries", text: query, onText: setQuery, highlighted: row, onHighlight: setRow, onPick: (r) => void pick(r) });
  const label = Array.from(subject.label).length > 60 ? Array.from(subject.label).slice(0, 60).join("") + "…" : subject.label;
  return (
    <Frame title="Connect" description={`${ENTITY_LABELS[subject.type] ?? subject.type}: ${label}`} testId="connect-dialog">
      <div className="qm-choices">
        {USER_RELATIONS.map((r) => (
          <button key={r} type="button" aria-pressed={relation === r} className="qm-choice" onClick={() => setRelation(r)}>
            {RELATION_LABELS[r]!.outgoing}
          </button>
        ))}
      </div>
      <PickField pick={list} label="Search contexts and entries" placeholder="Search contexts and entries…" />
      <PickListBox
        pick={list}
        items={rows}
        className="qm-picker-list"
        itemKey={(r) => `${r.type}${r.id}`}
        render={(r) => (
          <>
            <span>{r.label}</span>
            {r.sub ? <span className="qm-muted"> {r.sub}</span> : null}
          </>
        )}
        empty={rows.length === 0 ? <p className="qm-muted">{Array.from(query.trim()).length >= 2 ? "Nothing found." : "Type to search."}</p> : null}
      />
    </Frame>
  );
}
