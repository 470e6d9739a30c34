// The Archive: archived folders with what is inside them, loose archived contexts and archived
// Inbox tasks, each restorable or deletable, and a full-text search over all of it.

import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight, Folder as FolderIcon, Search } from "lucide-react";
import { api } from "../../shared/api";
import { FINISHED_LABELS } from "../../shared/helpers/labels";
import { countNoun, fullDateTime, relativeTime, snippetRuns } from "../../shared/helpers/time";
import { runAndReport, toast } from "../../shared/toasts";
import type { ContextSummary, SearchResults } from "../../shared/types";
import { useContextList, uiStore } from "../../main/hooks";
import { focusHome, registerFocusHome, useFocusHandOver } from "../../ui/focus";
import { ArchiveTasks } from "./ArchiveTasks";
import {
  archiveTree,
  contextPreview,
  countsLine,
  fromOrigin,
  inOrigin,
  isEmptyArchive,
  nodeCounts,
  nothingFound,
  restoredContextText,
  restoredFolderText,
  searchMatch,
  type ArchiveListing,
  type FolderNode,
} from "./logic";
import "./archive.css";

const SEARCH_DELAY_MS = 120;
const SEARCH_LIMIT = 40;

export function Snippet({ text }: { text: string }) {
  return (
    <>
      {snippetRuns(text).map((r, i) => (r.hit ? <mark key={i}>{r.text}</mark> : <span key={i}>{r.text}</span>))}
    </>
  );
}

/** The archive, read again whenever the change client says the Archive's data changed. */
function useArchive(): ArchiveListing | null {
  const stamp = useContextList((s) => s.stamps.archive);
  const [listing, setListing] = useState<ArchiveListing | null>(null);
  useEffect(() => {
    let live = true;
    // A failed read keeps what is shown.
    api.archive
      .list()
      .then((l) => live && setListing(l))
      .catch(() => undefined);
    return () => void (live = false);
  }, [stamp]);
  return listing;
}

function useArchiveSearch(query: string): SearchResults | null {
  const stamp = useContextList((s) => s.stamps.archive);
  const [reply, setReply] = useState<{ query: string; results: SearchResults } | null>(null);
  const q = query.trim();
  useEffect(() => {
    if (q === "") return;
    let live = true;
    const t = setTimeout(() => {
      api.archive
        .search(q, SEARCH_LIMIT)
        .then((results) => live && setReply({ query: q, results }))
        // A failed search counts as one that found nothing.
        .catch(() => live && setReply({ query: q, results: { contexts: [], entries: [], references: [], checkpoints: [], captures: [], notes: [] } }));
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [q, stamp]);
  return reply && reply.query === q ? reply.results : null;
}

async function restoreContext(c: ContextSummary) {
  await runAndReport(async () => {
    const r = await api.archive.restoreContext(c.id);
    toast.info(restoredContextText(c.title, c.folder_id !== null, r?.at_top_level === true));
  });
}

async function restoreFolder(node: FolderNode) {
  await runAndReport(async () => {
    const r = await api.archive.restoreFolder(node.folder.id);
    toast.info(restoredFolderText(node.folder.name, r));
  });
}

function deleteContext(c: ContextSummary) {
  uiStore.getState().openDialog({ type: "delete-archived", subject: { kind: "context", id: c.id, label: c.title }, contexts: 1, folders: 0 });
}

function deleteFolder(node: FolderNode) {
  const n = nodeCounts(node);
  uiStore.getState().openDialog({ type: "delete-archived", subject: { kind: "folder", id: node.folder.id, label: node.folder.name }, contexts: n.contexts, folders: n.folders + 1 });
}

export function RowButtons({ restoreHint, onRestore, onDelete }: { restoreHint: string; onRestore: () => void; onDelete: () => void }) {
  return (
    <span className="qm-arch-buttons">
      <button type="button" title={restoreHint} onClick={onRestore}>
        Restore
      </button>
      <button type="button" title="Delete from the Archive" onClick={onDelete}>
        Delete…
      </button>
    </span>
  );
}

function ContextRow({ c, origin, snippet }: { c: ContextSummary; origin: string | null; snippet?: string }) {
  const preview = snippet === undefined ? contextPreview(c) : null;
  const facts = [origin, c.archived_at ? `archived ${relativeTime(c.archived_at)}` : null, `last worked ${relativeTime(c.last_active_at)}`];
  if (c.open_questions > 0) facts.push(countNoun(c.open_questions, "open question"));
  if (c.open_actions > 0) facts.push(`${c.open_actions} to do`);
  return (
    <li className="qm-arch-row" data-testid="archived-context" data-id={c.id}>
      <div className="qm-arch-main">
        <div className="qm-arch-title">
          <span>{c.title}</span>
          {c.finished ? <span className="qm-arch-finished">{FINISHED_LABELS[c.finished].label}</span> : null}
        </div>
        {snippet !== undefined ? (
          <p className="qm-arch-preview" data-testid="snippet">
            <Snippet text={snippet} />
          </p>
        ) : preview ? (
          <p className="qm-arch-preview">{preview}</p>
        ) : null}
        <p className="qm-arch-facts">{facts.filter((f): f is string => !!f).join(" · ")}</p>
      </div>
      <RowButtons restoreHint="Restore this context" onRestore={() => void restoreContext(c)} onDelete={() => deleteContext(c)} />
    </li>
  );
}

function FolderRow({ node, open, toggle }: { node: FolderNode; open: Set<string>; toggle: (id: string) => void }) {
  const expanded = open.has(node.folder.id);
  const n = nodeCounts(node);
  const at = node.folder.archived_at;
  return (
    <li className="qm-arch-folder" data-testid="archived-folder" data-id={node.folder.id}>
      <div className="qm-arch-row">
        <button type="button" className="qm-arch-toggle" aria-expanded={expanded} onClick={() => toggle(node.folder.id)}>
          {expanded ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
          <FolderIcon size={14} aria-hidden />
          <span className="qm-arch-title">{node.folder.name}</span>
        </button>
        <span className="qm-arch-facts">
          {countNoun(n.contexts, "context")}
          {n.folders > 0 ? ` · ${countNoun(n.folders, "subfolder")}` : ""}
          {at ? (
            <>
              {" · "}
              <span title={fullDateTime(at)}>archived {relativeTime(at)}</span>
            </>
          ) : null}
        </span>
        <RowButtons restoreHint="Restore this folder with everything in it" onRestore={() => void restoreFolder(node)} onDelete={() => deleteFolder(node)} />
      </div>
      {expanded ? (
        <ul className="qm-arch-inside">
          {node.folders.length === 0 && node.contexts.length === 0 ? <li className="qm-muted qm-arch-empty-folder">Empty</li> : null}
          {node.folders.map((f) => (
            <FolderRow key={f.folder.id} node={f} open={open} toggle={toggle} />
          ))}
          {node.contexts.map((c) => (
            <ContextRow key={c.id} c={c} origin={null} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}

export function ArchiveView() {
  const listing = useArchive();
  const liveFolders = useContextList((s) => s.folders);
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const reply = useArchiveSearch(query);
  const tree = useMemo(() => (listing ? archiveTree(listing) : null), [listing]);
  // The view takes the keyboard when it comes up, at its search field once the listing shows
  // one; until then the view itself holds it, in place of the field.
  const view = useRef<HTMLElement>(null);
  useEffect(() => {
    const search = () => view.current?.querySelector<HTMLElement>("input[type=search]");
    const off = registerFocusHome("archive", () => search() ?? view.current);
    if (!uiStore.getState().dialog && !view.current?.contains(document.activeElement)) focusHome("archive");
    return off;
  }, []);
  useFocusHandOver(view, listing !== null);
  const toggle = (id: string) =>
    setOpen((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const searching = query.trim() !== "";
  const match = useMemo(() => (listing && tree && searching && reply ? searchMatch(listing, tree, reply, query) : null), [listing, tree, reply, query, searching]);
  const empty = listing !== null && isEmptyArchive(listing);

  let body: ReactNode = null;
  if (!listing || !tree) body = null;
  else if (empty) {
    body = (
      <div className="qm-arch-empty" data-testid="archive-empty">
        <p className="qm-arch-empty-title">Nothing is archived.</p>
        <p className="qm-muted">Archive a context or a whole folder from its ⋯ menu, or a task from the Inbox, to put it away without deleting it. It waits here until you restore it.</p>
      </div>
    );
  } else if (searching && !match) {
    body = <p className="qm-muted qm-arch-searching">Searching…</p>;
  } else if (match) {
    body = match.nothing ? (
      <div className="qm-arch-empty" data-testid="archive-nothing">
        <p className="qm-arch-empty-title">{nothingFound(query)}</p>
        <p className="qm-muted">Search matches whole words and word beginnings, in contexts, their notes, files and checkpoint notes, and Inbox tasks.</p>
      </div>
    ) : (
      <>
        {match.folders.length > 0 || match.contexts.length > 0 ? (
          <section className="qm-arch-section" aria-label="Contexts">
            <h2>
              Contexts <span className="qm-count">{match.contextCount}</span>
            </h2>
            <ul>
              {match.folders.map((f) => (
                <FolderRow key={f.folder.id} node={f} open={open} toggle={toggle} />
              ))}
              {match.contexts.map((c) => (
                <ContextRow key={c.id} c={c} origin={inOrigin(c, tree)} snippet={match.snippets.get(c.id)} />
              ))}
            </ul>
          </section>
        ) : null}
        <ArchiveTasks views={listing.captures} matched={match.captures} />
      </>
    );
  } else {
    body = (
      <>
        <section className="qm-arch-section" aria-label="Contexts">
          <h2>
            Contexts <span className="qm-count">{listing.contexts.length}</span>
          </h2>
          <ul>
            {tree.roots.map((f) => (
              <FolderRow key={f.folder.id} node={f} open={open} toggle={toggle} />
            ))}
            {tree.loose.map((c) => (
              <ContextRow key={c.id} c={c} origin={fromOrigin(c, liveFolders)} />
            ))}
          </ul>
        </section>
        <ArchiveTasks views={listing.captures} matched={null} />
      </>
    );
  }

  return (
    <section className="qm-main qm-archive" data-testid="archive-view" aria-label="Archive" ref={view} tabIndex={-1}>
      <header className="qm-arch-head">
        <h1>Archive</h1>
        <p className="qm-muted">
          Contexts and Inbox tasks you have put away. Nothing here is deleted: restore anything to bring it back where it was. Notebooks are not archived: they stay with their contexts.
        </p>
        {listing && !empty ? <p className="qm-arch-counts" data-testid="archive-counts">{countsLine(listing)}</p> : null}
        {listing && !empty ? (
          <label className="qm-arch-search">
            <Search size={14} aria-hidden />
            <input type="search" value={query} placeholder="Search the Archive…" aria-label="Search the Archive" onChange={(e) => setQuery(e.target.value)} />
          </label>
        ) : null}
      </header>
      <div className="qm-arch-body">{body}</div>
    </section>
  );
}
