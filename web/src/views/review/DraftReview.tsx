import { useEffect, useState } from "react";
import { TriangleAlert } from "lucide-react";
import { canApprove, factsLine, reviewCountText, shownTitle, type ConversionDraft } from "./draft";
import { review } from "./review";
import { SectionCard } from "./SectionCard";
import { closeDialog } from "../../ui/Frame";
import { api } from "../../shared/api";
import type { ConversionDraftView } from "../../shared/conversion-types";
import "./review.css";

export interface DraftReviewProps {
  view: ConversionDraft;
  /** Every reply that carries the draft again replaces the dialog's shown one. */
  onView(next: ConversionDraftView): void;
}

export function ReviewFindings({ draft }: { draft: ConversionDraft }) {
  return (
    <>
      {draft.findings.map((f, i) => (
        <p key={i} className="qm-review-warning">
          <TriangleAlert size={13} aria-hidden /> {f.message}
        </p>
      ))}
    </>
  );
}

function Banner({ draft, onDraft }: { draft: ConversionDraft; onDraft(next: ConversionDraftView): void }) {
  const shown = shownTitle(draft);
  const [field, setField] = useState(shown);
  useEffect(() => setField(shown), [shown]);
  const leave = async () => {
    const next = await review.rename(draft, field);
    if (next) onDraft(next);
    else if (next === null) setField(shown);
  };
  const client = draft.proposal?.client ?? draft.proposed_by;
  return (
    <>
      {draft.proposed_by !== null ? (
        <p className="qm-review-banner">
          <strong>Proposed by {client}</strong>, an AI app you allowed to propose notes over MCP. It wrote this itself from what it could read; check the sources of each section. Nothing is
          written until you approve.
        </p>
      ) : null}
      {draft.updates ? (
        <p className="qm-review-banner">
          <strong>Proposed changes to “{shown}” — nothing changed yet.</strong> Each section either replaces a note (as a new version: the earlier one stays in its history) or adds one.
          Read them, edit or leave out what you like, then approve them as a whole. Notes you wrote are never replaced; a note you edited is replaced only if you include its section.
          Nothing in the contexts is changed.
        </p>
      ) : (
        <>
          <p className="qm-review-banner">
            <strong>Draft — not saved yet.</strong> Read the whole notebook; edit or leave out sections if you like; then approve it as a whole. Approving creates a new notebook. Nothing in
            “{draft.context_title}” or in any existing notebook is changed.
          </p>
          <label className="qm-field">
            <span className="qm-field-label">Notebook title</span>
            <input className="qm-input" data-testid="draft-title" value={field} onChange={(e) => setField(e.target.value)} onBlur={() => void leave()} />
          </label>
        </>
      )}
    </>
  );
}

/** The draft of a conversion in review, shown inside the conversion dialog. */
export function DraftReview({ view: draft, onView: onDraft }: DraftReviewProps) {
  // Approving, discarding and archiving end the review, and with it the dialog.
  const onClose = closeDialog;
  const [approving, setApproving] = useState(false);
  const [asking, setAsking] = useState(false);
  const isProposal = draft.proposed_by !== null;
  // The facts name the connection as the user named it; its kind stands in when it is gone.
  const [connection, setConnection] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (isProposal || !draft.connection_id) return;
    let live = true;
    api.ai.settings().then(
      (r) => live && setConnection(r.connections.find((c) => c.id === draft.connection_id)?.name),
      () => undefined,
    );
    return () => void (live = false);
  }, [isProposal, draft.connection_id]);

  const approve = async () => {
    setApproving(true);
    const ok = await review.approveDraft(draft);
    setApproving(false);
    if (ok) onClose();
  };
  const archive = async () => {
    if (await review.archive(draft, true)) onClose();
  };
  const discard = async () => {
    if (await review.discardDraft(draft)) onClose();
  };

  return (
    <div className="qm-review" data-testid="draft-review">
      <Banner draft={draft} onDraft={onDraft} />
      <p className="qm-muted qm-review-facts">{factsLine(draft, connection)}</p>
      <ReviewFindings draft={draft} />
      <div className="qm-review-cards">
        {draft.sections.map((s) => (
          <SectionCard
            key={s.id}
            section={s}
            updates={draft.updates}
            readOnly={false}
            nested={false}
            onAction={async (a) => {
              const next = await review.editSection(draft, s.id, a);
              if (next) onDraft(next);
              return next !== null;
            }}
            onFollowed={onClose}
          />
        ))}
      </div>
      <footer className="qm-review-foot">
        <span className="qm-review-count" data-testid="draft-count">
          {reviewCountText(draft)}
        </span>
        {asking ? (
          <span className="qm-review-ask" data-testid="draft-discard-ask">
            {draft.updates ? "Discard? The notebook is not changed." : "Discard? No notebook is created."} The record of what was sent is kept.
            <button type="button" className="qm-danger-btn" data-testid="draft-discard-confirm" onClick={() => void discard()}>
              Discard
            </button>
            <button type="button" onClick={() => setAsking(false)}>
              Keep
            </button>
          </span>
        ) : isProposal ? (
          <button type="button" data-testid="draft-discard" onClick={() => void archive()}>
            Archive
          </button>
        ) : (
          <button type="button" data-testid="draft-discard" onClick={() => setAsking(true)}>
            Discard draft
          </button>
        )}
        <button type="button" className="qm-primary" data-testid="draft-approve" disabled={!canApprove(draft) || approving} onClick={() => void approve()}>
          {draft.updates ? "Approve and update notebook" : "Approve and create notebook"}
        </button>
      </footer>
    </div>
  );
}
