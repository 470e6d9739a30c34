import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { errorText } from "../../shared/command-error";
import { toast } from "../../shared/toasts";
import { useContextList } from "../../main/hooks";
import { workspace } from "../working";
import { setPanelTitle } from "../workspace";
import { openContext, openNotebook } from "../notebook";
import { api } from "../../shared/api";
import { canApprove, drawsOnLabel, drawsOnRefusal, proposalCountText, proposalTabTitle, shownTitle, type ConversionDraft, type ProposalContext } from "./draft";
import { review } from "./review";
import { ReviewFindings } from "./DraftReview";
import { SectionCard } from "./SectionCard";
import "./review.css";

const ARCHIVE_HINT = "Put it away; it is kept, and you can bring it back";
const DELETE_HINT = "Remove this proposal; nothing is saved";
const LATER_HINT = "Close it; it stays in the contexts' Proposals";

function notice(d: ConversionDraft): string {
  if (d.status === "applied" || d.status === "partly_applied")
    return "Saved as a notebook. This is the record of what was proposed and what you decided, linked to the notebook; find the notebook under the Notebooks of its contexts.";
  if (d.proposal?.archived) return "Archived: you can read it, and bring it back to change or save it.";
  return "Awaiting your review. Read it, edit or arrange the notes, leave out what you do not want, then save it as a notebook; or leave it for later: it stays in every context it draws on until you save, archive or delete it.";
}

function closePanel(panelId: string): void {
  if (!workspace.closePanel(panelId)) {
    // The only panel: the context you work in takes its place first.
    workspace.placeActive();
    workspace.closePanel(panelId);
  }
}

function DrawsOn({ contexts }: { contexts: readonly ProposalContext[] }) {
  return (
    <p className="qm-review-draws">
      Draws on{" "}
      {contexts.map((c, i) => (
        <span key={c.context_id}>
          {i > 0 ? ", " : ""}
          <button
            type="button"
            className="qm-link"
            onClick={() => {
              const refused = drawsOnRefusal(c);
              if (refused) toast.info(refused);
              else openContext(c.context_id);
            }}
          >
            {drawsOnLabel(c)}
          </button>
        </span>
      ))}
    </p>
  );
}

/** One AI client's proposal, in a panel of the Working view. */
export function ProposalPanel({ panelId }: { panelId: string }) {
  const id = useStore(workspace.store, (s) => s.ws.instances[panelId]?.subject?.id ?? "");
  const stamp = useContextList((s) => s.stamps.knowledge);
  const [draft, setDraft] = useState<ConversionDraft | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const seen = useRef<string | null>(null);

  useEffect(() => {
    let live = true;
    setDraft(null);
    setFailure(null);
    seen.current = null;
    api.proposals.markSeen(id).then(
      (d) => {
        if (!live) return;
        seen.current = id;
        setDraft(d);
      },
      (e) => live && setFailure(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [id]);

  useEffect(() => {
    if (seen.current !== id) return;
    let live = true;
    api.conversion.get(id).then(
      (d) => live && setDraft(d),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [stamp]);

  useEffect(() => setPanelTitle(panelId, proposalTabTitle(draft)), [panelId, draft && shownTitle(draft), draft === null]);

  if (!draft) return <p className="qm-panel-note">{failure ?? "Loading…"}</p>;

  const p = draft.proposal;
  const archived = p?.archived ?? false;
  const inReview = draft.status === "review" && !archived;
  const readOnly = !inReview;
  const run = async (action: () => Promise<ConversionDraft | null>) => {
    setBusy(true);
    const next = await action();
    setBusy(false);
    if (next) setDraft(next);
  };
  const remove = async () => {
    setBusy(true);
    const ok = await review.deleteProposal(draft);
    setBusy(false);
    if (ok) closePanel(panelId);
  };

  return (
    <div className="qm-review qm-proposal" data-testid="proposal-panel">
      <header className="qm-proposal-head">
        <h2>
          {shownTitle(draft)}
          {p?.unread ? <span className="qm-chip">New</span> : null}
          {draft.status === "applied" ? <span className="qm-chip">Saved as a notebook</span> : null}
          {draft.status === "partly_applied" ? <span className="qm-chip">Saved as a notebook in part</span> : null}
          {archived ? <span className="qm-chip">Archived</span> : null}
        </h2>
        <p className="qm-muted">
          From {p?.client ?? draft.proposed_by}, an AI app you allowed to propose notes · {draft.updates ? "changes to a notebook" : "a new notebook"}
        </p>
        {p && p.contexts.length > 0 ? <DrawsOn contexts={p.contexts} /> : null}
        <p className="qm-review-notice">{notice(draft)}</p>
      </header>
      <ReviewFindings draft={draft} />
      <div className="qm-review-cards">
        {draft.sections.length === 0 ? <p className="qm-muted">It holds no notes.</p> : null}
        {draft.sections.map((s) => (
          <SectionCard
            key={s.id}
            section={s}
            updates={draft.updates}
            readOnly={readOnly}
            settled={draft.status !== "review"}
            nested
            arrangeAmong={draft.sections}
            busy={busy}
            onAction={async (a) => {
              const next = await review.editSection(draft, s.id, a);
              if (next) setDraft(next);
              return next !== null;
            }}
            onMove={(to) => void run(() => review.move(s.id, to))}
          />
        ))}
      </div>
      <footer className="qm-review-foot">
        {inReview ? (
          <span className="qm-review-count" data-testid="proposal-count">
            {proposalCountText(draft)}
          </span>
        ) : null}
        {archived ? (
          <button type="button" data-testid="proposal-archive" disabled={busy} onClick={() => void run(() => review.archive(draft, false))}>
            Bring it back
          </button>
        ) : (
          <button type="button" data-testid="proposal-archive" title={ARCHIVE_HINT} disabled={busy} onClick={() => void run(() => review.archive(draft, true))}>
            Archive
          </button>
        )}
        {p?.notebook_id ? (
          <button type="button" data-testid="proposal-open-notebook" disabled={busy} onClick={() => openNotebook(p.notebook_id!)}>
            Open the notebook
          </button>
        ) : null}
        {inReview ? (
          asking ? (
            <span className="qm-review-ask" data-testid="proposal-delete-ask">
              Delete this proposal? Its notes are not saved anywhere. Notebooks already made, and your contexts, are not touched.
              <button type="button" disabled={busy} onClick={() => setAsking(false)}>
                Keep it
              </button>
              <button type="button" className="qm-danger-btn" data-testid="proposal-delete-confirm" disabled={busy} onClick={() => void remove()}>
                Delete proposal
              </button>
            </span>
          ) : (
            <>
              <button type="button" data-testid="proposal-delete" title={DELETE_HINT} disabled={busy} onClick={() => setAsking(true)}>
                Delete proposal
              </button>
              <button type="button" data-testid="proposal-later" title={LATER_HINT} disabled={busy} onClick={() => closePanel(panelId)}>
                Leave for later
              </button>
              <button type="button" className="qm-primary" data-testid="proposal-save" disabled={!canApprove(draft) || busy} onClick={() => void run(() => review.saveProposal(draft))}>
                {draft.updates ? "Save the changes to the notebook" : "Save as notebook"}
              </button>
            </>
          )
        ) : null}
      </footer>
    </div>
  );
}
