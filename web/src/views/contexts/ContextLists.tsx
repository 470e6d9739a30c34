import { useEffect, useState } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { api } from "../../shared/api";
import { PROPOSAL_STATUS_LABELS } from "../../shared/helpers/labels";
import { noteCount, notebookTitle } from "../../shared/helpers/notebook";
import { isActiveProposal, proposalLine, unreadLabel } from "../../shared/helpers/proposals";
import { runAndReport, toast } from "../../shared/toasts";
import { useContextList } from "../../main/hooks";
import { openNotebook } from "../notebook";
import { openProposal } from "../review";
import type { ProposalSummary } from "../../shared/conversion-types";
import type { ContextNotebook } from "../../shared/notebook-types";

/** Read when the context shows and whenever the Knowledge stamp moves; a failed read keeps the last list. */
function useStampedList<T>(read: () => Promise<T[] | null>, key: string): T[] {
  const stamp = useContextList((s) => s.stamps.knowledge);
  const [list, setList] = useState<T[]>([]);
  useEffect(() => setList([]), [key]);
  useEffect(() => {
    let live = true;
    read().then(
      (r) => live && setList(r ?? []),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [key, stamp]);
  return list;
}

const ADD_HINT = "Search it with the rest of Knowledge, and let the AI apps you allowed read it. It stays here, with its contexts.";
const REMOVE_HINT = "Stop searching it as Knowledge. The notebook stays here, with its contexts, and nothing in it is deleted.";

export function ContextNotebooks({ contextId, linked, filterOn, onToggleFilter }: { contextId: string; linked: number; filterOn: boolean; onToggleFilter: () => void }) {
  const list = useStampedList<ContextNotebook>(() => api.exploration.forContext(contextId), contextId);
  const [open, setOpen] = useState(false);
  if (list.length === 0 && linked === 0 && !filterOn) return null;
  const shownOpen = open || filterOn;
  const file = (n: ContextNotebook) =>
    void runAndReport(async () => {
      await api.exploration.setKnowledge(n.id, !n.in_knowledge);
      const t = notebookTitle(n.title);
      // The list follows the change feed, not this reply.
      toast.info(n.in_knowledge ? `“${t}” is out of Knowledge. It stays with its contexts.` : `“${t}” is in Knowledge.`);
    });
  return (
    <div className="qm-fold" data-testid="context-notebooks">
      <button type="button" className="qm-fold-toggle" aria-expanded={shownOpen} title="Notebooks this context feeds: saved structured documents" onClick={() => setOpen(!shownOpen)}>
        {shownOpen ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
        Notebooks <span className="qm-count">{list.length}</span>
      </button>
      {shownOpen ? (
        <div className="qm-fold-body">
          {list.length === 0 ? <p className="qm-muted">No notebook feeds this context now.</p> : null}
          <ul>
            {list.map((n) => (
              <li key={n.id} className="qm-fold-row">
                <button type="button" className="qm-fold-name" onClick={() => openNotebook(n.id)}>
                  <span>{notebookTitle(n.title)}</span>
                  <span className="qm-muted">
                    {noteCount(n.notes)}
                    {n.also_from.length ? ` · also from ${n.also_from.join(", ")}` : ""}
                  </span>
                </button>
                <span className="qm-muted qm-fold-state">{n.in_knowledge ? "In Knowledge" : "Not in Knowledge"}</span>
                <button type="button" className="qm-fold-action" title={n.in_knowledge ? REMOVE_HINT : ADD_HINT} onClick={() => file(n)}>
                  {n.in_knowledge ? "Remove from Knowledge" : "Add to Knowledge"}
                </button>
              </li>
            ))}
          </ul>
          {linked > 0 || filterOn ? (
            <button
              type="button"
              className="qm-filter-chip"
              aria-pressed={filterOn}
              title={linked === 1 ? "Show only the 1 thought linked to a notebook" : `Show only the ${linked} thoughts linked to notebooks`}
              onClick={onToggleFilter}
            >
              Thoughts linked to notebooks <span className="qm-count">{linked}</span>
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function proposalDetail(p: ProposalSummary, contextId: string): string {
  const others = p.contexts.filter((c) => c.context_id !== contextId).map((c) => c.title || "a deleted context");
  return proposalLine(p.client, p.sections, p.updates) + (p.contexts.length > 1 && others.length ? ` · also draws on ${others.join(", ")}` : "");
}

export function ContextProposals({ contextId }: { contextId: string }) {
  const list = useStampedList<ProposalSummary>(() => api.proposals.list(contextId, true), contextId);
  const [open, setOpen] = useState(false);
  const [archived, setArchived] = useState(false);
  const active = list.filter(isActiveProposal);
  const put = list.filter((p) => !isActiveProposal(p));
  if (list.length === 0) return null;
  const unread = unreadLabel(active.filter((p) => p.unread).length);
  const side = archived ? put : active;
  return (
    <div className="qm-fold" data-testid="context-proposals">
      <button type="button" className="qm-fold-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
        Proposals <span className="qm-count">{active.length}</span>
        {unread ? <span className="qm-badge">{unread}</span> : null}
      </button>
      {open ? (
        <div className="qm-fold-body">
          {put.length > 0 ? (
            <button type="button" className="qm-link" onClick={() => setArchived(!archived)}>
              {archived ? "Show the active ones" : `Show archived (${put.length})`}
            </button>
          ) : null}
          {side.length === 0 ? <p className="qm-muted">{archived ? "Nothing archived." : "Nothing active."}</p> : null}
          <ul>
            {side.map((p) => (
              <li key={p.id} className="qm-fold-row qm-fold-proposal">
                <button type="button" className="qm-fold-name" data-testid="proposal-row" onClick={() => openProposal(p.id, p.contexts, contextId)}>
                  <span>
                    {p.title}
                    {p.unread ? <span className="qm-badge">New</span> : null}
                    {PROPOSAL_STATUS_LABELS[p.status] ? <span className="qm-muted"> {PROPOSAL_STATUS_LABELS[p.status]}</span> : null}
                  </span>
                  <span className="qm-muted">{proposalDetail(p, contextId)}</span>
                  {p.preview ? <span className="qm-muted qm-fold-preview">{p.preview}</span> : null}
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
