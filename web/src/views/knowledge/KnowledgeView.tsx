import { useEffect, useRef } from "react";
import { Search } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { noteCount, notebookTitle } from "../../shared/helpers/notebook";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { fullDateTime, relativeTime, snippetRuns } from "../../shared/helpers/time";
import { toast } from "../../shared/toasts";
import { registerFocusHome, useFocusHandOver } from "../../ui/focus";
import { useContextList, uiStore } from "../../main/hooks";
import { openContext, openNotebook } from "../notebook";
import { createKnowledge, noticeFor, type KnowledgeHit, type ListedConversion } from "./knowledge";
import { openProposalBeside } from "../review";
import { statusText } from "../convert";
import "./knowledge.css";

export const knowledge = createKnowledge({
  api: {
    state: () => api.knowledge.state(),
    search: (q, limit) => api.knowledge.search(q, limit),
    notebooks: () => api.exploration.list(""),
    conversions: () => api.conversion.list(false),
    download: () => api.knowledge.downloadModel(),
    rebuild: () => api.knowledge.rebuild(),
  },
  toastError: (t) => toast.error(t),
  sendWindowEvent: (name) => window.dispatchEvent(new CustomEvent(name)),
});

const thoughtsCited = (n: number) => `· ${n} ${n === 1 ? "thought" : "thoughts"} cited`;
const linkedTo = (n: number) => (n > 0 ? ` · linked to ${n} ${n === 1 ? "thought" : "thoughts"}` : "");

function Notice() {
  const state = useStore(knowledge.store, (s) => s.state);
  const loadingModel = useStore(knowledge.store, (s) => s.loadingModel);
  const line = useRef<HTMLParagraphElement>(null);
  const n = state ? noticeFor(state, loadingModel) : null;
  // "Add the search model" gives way to the download's progress, which may end in "Try again" or
  // "Rebuild": the line keeps the focus of the button that went.
  useFocusHandOver(line, n?.action);
  if (!n) return <p className="qm-kn-notice" />;
  return (
    <p className="qm-kn-notice qm-muted" title={n.hint} data-testid="knowledge-notice" ref={line} tabIndex={-1}>
      <span>{n.text}</span>
      {n.action === "download" || n.action === "retry" ? (
        <button type="button" className="qm-kn-action" onClick={() => void knowledge.download()}>
          {n.action === "retry" ? "Try again" : "Add the search model"}
        </button>
      ) : null}
      {n.action === "rebuild" ? (
        <button type="button" className="qm-link" title="Throw the search index away and make it again from your notebooks (nothing in them changes)" onClick={() => void knowledge.rebuild()}>
          Rebuild
        </button>
      ) : null}
    </p>
  );
}

function Excerpt({ text }: { text: string }) {
  return (
    <p className="qm-kn-excerpt">
      {snippetRuns(text).map((r, i) => (r.hit ? <mark key={i}>{r.text}</mark> : <span key={i}>{r.text}</span>))}
    </p>
  );
}

function Hit({ hit }: { hit: KnowledgeHit }) {
  const contexts = useContextList((s) => s.contexts);
  const matched = hit.keyword && hit.semantic ? "both" : hit.semantic ? "meaning" : "words";
  const name = hit.note_id ? hit.note_title.trim() || "Untitled note" : notebookTitle(hit.notebook_title);
  return (
    <li className="qm-kn-hit" data-matched={matched} data-testid="knowledge-hit">
      <button type="button" className="qm-kn-hit-open" onClick={() => openNotebook(hit.notebook_id, hit.note_id ?? undefined)}>
        <span className="qm-kn-hit-title">{name}</span>
        {hit.note_id ? <span className="qm-muted"> in {notebookTitle(hit.notebook_title)}</span> : null}
        <span className="qm-muted qm-kn-time" title={fullDateTime(hit.updated_at)}>
          {relativeTime(hit.updated_at)}
        </span>
      </button>
      <Excerpt text={hit.excerpt} />
      {hit.context_ids.length > 0 || hit.thoughts_total > 0 ? (
        <p className="qm-kn-from qm-muted">
          from
          {hit.context_ids.map((id) => {
            const c = contexts.find((x) => x.id === id);
            return (
              <button
                key={id}
                type="button"
                className="qm-chip"
                onClick={() => {
                  openContext(id);
                  window.dispatchEvent(new CustomEvent("qm:knowledge-source"));
                }}
              >
                {c ? c.title : "a context in the Archive"}
              </button>
            );
          })}
          {hit.thoughts_total > 0 ? <span>{thoughtsCited(hit.thoughts_total)}</span> : null}
        </p>
      ) : null}
    </li>
  );
}

function Results() {
  const query = useStore(knowledge.store, (s) => s.query.trim());
  const reply = useStore(knowledge.store, (s) => s.reply);
  if (!reply) return <p className="qm-muted qm-kn-searching">Searching…</p>;
  if (reply.hits.length === 0) {
    return (
      <div className="qm-kn-none" data-testid="knowledge-none">
        <p>Nothing found for “{query}” in your notebooks.</p>
        <p className="qm-muted">
          Only the notebooks you added to Knowledge are searched here, by meaning and by words. Find a context or a note with {showInAppShortcut("Ctrl+K", isMac())}; archived contexts
          and Inbox tasks are searched in the Archive.
        </p>
      </div>
    );
  }
  return (
    <section className="qm-kn-results">
      <h2 className="qm-kn-heading">
        Sections of your notebooks <span className="qm-count">{reply.hits.length}</span>
      </h2>
      <ul>
        {reply.hits.map((h) => (
          <Hit key={`${h.notebook_id}:${h.note_id ?? ""}`} hit={h} />
        ))}
      </ul>
    </section>
  );
}

function ConversionRow({ c }: { c: ListedConversion }) {
  const from = c.proposed_by ? `proposed by ${c.proposed_by}` : `${c.updates ? "update, from" : "from"} ${c.context_title}`;
  const status = statusText(c.status, c.updates);
  const content = (
    <>
      <span className="qm-kn-hit-title">{c.title || c.context_title}</span>
      <span className="qm-muted">{from}</span>
      {c.status === "review" ? <strong className="qm-kn-status">{status}</strong> : <span className="qm-muted qm-kn-status">{status}</span>}
    </>
  );
  const open = () =>
    c.proposed_by
      ? openProposalBeside(c.id, c.context_id)
      : uiStore.getState().openDialog({ type: "convert", contextId: c.context_id, conversionId: c.id, ...(c.updates && c.exploration_id ? { notebookId: c.exploration_id } : {}) });
  return (
    <li>
      <button type="button" onClick={open} data-testid="knowledge-conversion">
        {content}
      </button>
    </li>
  );
}

function Lists() {
  const notebooks = useStore(knowledge.store, (s) => s.notebooks);
  const conversions = useStore(knowledge.store, (s) => s.conversions);
  const inKnowledge = notebooks.filter((n) => n.in_knowledge);
  const outside = notebooks.length - inKnowledge.length;
  return (
    <div className="qm-kn-lists">
      <p className="qm-muted">
        Knowledge is an optional, searchable collection: only the notebooks you add here are searched. Every notebook stays attached to the contexts it comes from, and taking one out of Knowledge only stops it being searched — it is not deleted.
      </p>
      {conversions.length > 0 ? (
        <section>
          <h2 className="qm-kn-heading">Conversions</h2>
          <ul className="qm-kn-notebooks" data-testid="knowledge-conversions">
            {conversions.map((c) => (
              <ConversionRow key={c.id} c={c} />
            ))}
          </ul>
        </section>
      ) : null}
      {outside > 0 ? (
        <p className="qm-muted" data-testid="knowledge-outside">
          {outside === 1
            ? "1 notebook is not in Knowledge: it stays with its contexts, and you can add it from the Notebooks of the contexts it comes from."
            : `${outside} notebooks are not in Knowledge: they stay with their contexts, and you can add them from the Notebooks of the contexts they come from.`}
        </p>
      ) : null}
      {inKnowledge.length === 0 ? (
        <div className="qm-kn-empty" data-testid="knowledge-empty">
          <p>No notebooks in Knowledge yet.</p>
          <p className="qm-muted">Make one from a thought, from the + menu, or convert a whole context with its ⋯ menu → Convert to notebook, then add it to Knowledge.</p>
        </div>
      ) : (
        <section>
          <h2 className="qm-kn-heading">
            Notebooks <span className="qm-count">{inKnowledge.length}</span>
          </h2>
          <ul className="qm-kn-notebooks">
            {inKnowledge.map((n) => (
              <li key={n.id}>
                <button type="button" onClick={() => openNotebook(n.id)} data-testid="knowledge-notebook">
                  <span className="qm-kn-hit-title">{notebookTitle(n.title)}</span>
                  <span className="qm-muted">
                    {noteCount(n.notes)}
                    {linkedTo(n.thoughts)}
                  </span>
                  <span className="qm-muted qm-kn-time" title={fullDateTime(n.updated_at)}>
                    {relativeTime(n.updated_at)}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

export function KnowledgeView() {
  const query = useStore(knowledge.store, (s) => s.query);
  const stamp = useContextList((s) => s.stamps.knowledge);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    knowledge.show();
    field.current?.focus();
    const offHome = registerFocusHome("knowledge", () => field.current);
    return () => (offHome(), knowledge.hide());
  }, []);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    knowledge.changed();
  }, [stamp]);
  return (
    <section className="qm-main qm-kn" data-testid="knowledge-view" aria-label="Knowledge">
      <header className="qm-kn-header">
        <h1>Knowledge</h1>
        <p className="qm-muted">The notebooks you added to Knowledge, kept with the contexts they come from. Add one from its context’s Notebooks.</p>
        <label className="qm-kn-search">
          <Search size={16} aria-hidden />
          <input
            ref={field}
            type="search"
            data-testid="knowledge-search"
            placeholder="Search your notebooks by meaning and by words…"
            aria-label="Search your notebooks by meaning and by words…"
            value={query}
            onChange={(e) => knowledge.setQuery(e.target.value)}
          />
        </label>
        <Notice />
      </header>
      <div className="qm-kn-body">{query.trim() === "" ? <Lists /> : <Results />}</div>
    </section>
  );
}
