import { useEffect, useMemo, useState } from "react";
import { TriangleAlert } from "lucide-react";
import { TextView } from "../text";
import { followSource, sourceLine, sourcesSummary } from "../notebook";
import {
  arrangeTarget,
  diffLineText,
  isEdited,
  isProtected,
  lineDiff,
  sectionChips,
  shownBody,
  shownTitle,
  type ArrangeMove,
  type ArrangeTarget,
  type DraftSection,
  type SectionAction,
} from "./draft";

export interface SectionCardProps {
  section: DraftSection;
  /** The draft changes an existing notebook: the card shows what it does to it. */
  updates: boolean;
  readOnly: boolean;
  /** The draft was approved or discarded: what was decided shows without the tick box. */
  settled?: boolean;
  /** Indent by depth (the proposal panel); the draft review shows every card flat. */
  nested: boolean;
  /** Every section of the draft, for the arrange buttons; none hides them. */
  arrangeAmong?: readonly DraftSection[];
  busy?: boolean;
  /** Sends one change; resolves true when the program took it. */
  onAction(action: SectionAction): Promise<boolean>;
  onMove?(to: ArrangeTarget): void;
  /** After a source was followed (the dialog gets out of the way). */
  onFollowed?(): void;
}

const NO_SOURCES = "No sources";

export function LineComparison({ before, after }: { before: string; after: string }) {
  const lines = useMemo(() => lineDiff(before, after), [before, after]);
  return (
    <pre className="qm-diff" data-testid="section-diff">
      {lines.map((l, i) => (
        <div key={i} className={`qm-diff-${l.op}`}>
          {l.op === "del" ? <s>{diffLineText(l)}</s> : diffLineText(l)}
        </div>
      ))}
    </pre>
  );
}

const ARRANGE: Array<{ move: ArrangeMove; label: string; testId: string }> = [
  { move: "up", label: "Move up", testId: "section-up" },
  { move: "down", label: "Move down", testId: "section-down" },
  { move: "indent", label: "Put it beneath the note above", testId: "section-indent" },
  { move: "outdent", label: "Take it out of its parent", testId: "section-outdent" },
];

export function SectionCard({ section: s, updates, readOnly, settled, nested, arrangeAmong, busy, onAction, onMove, onFollowed }: SectionCardProps) {
  const [editing, setEditing] = useState<{ title: string; body: string } | null>(null);
  const [comparing, setComparing] = useState(false);
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const [leftOut, setLeftOut] = useState(!s.included);
  const [saving, setSaving] = useState(false);
  useEffect(() => setLeftOut(!s.included), [s]);

  const guarded = isProtected(s, readOnly);
  const title = shownTitle(s);
  const body = shownBody(s);
  const edited = isEdited(s);
  const canCompare = s.op === "replace" && s.current_body !== null;

  const act = async (a: SectionAction) => {
    setSaving(true);
    const ok = await onAction(a);
    setSaving(false);
    return ok;
  };
  const startEditing = () => {
    if (!readOnly) setEditing({ title, body });
  };
  const keepMine = () => {
    setComparing(false);
    void act({ kind: "accept", accept: false });
  };

  let shown;
  if (editing) {
    shown = (
      <div className="qm-review-editor">
        <input
          className="qm-input"
          data-testid="section-title-input"
          aria-label="Title"
          value={editing.title}
          onChange={(e) => setEditing({ ...editing, title: e.target.value })}
        />
        <textarea
          className="qm-input"
          data-testid="section-body-input"
          aria-label="Text"
          rows={8}
          value={editing.body}
          onChange={(e) => setEditing({ ...editing, body: e.target.value })}
        />
        <div className="qm-review-row">
          <button
            type="button"
            className="qm-primary"
            data-testid="section-save"
            disabled={saving}
            onClick={() =>
              void act({ kind: "save", title: editing.title, body: editing.body }).then((ok) => {
                if (ok) setEditing(null);
              })
            }
          >
            Save edits
          </button>
          <button type="button" data-testid="section-cancel" onClick={() => setEditing(null)}>
            Cancel
          </button>
        </div>
      </div>
    );
  } else if (comparing && canCompare) {
    shown = <LineComparison before={s.current_body!} after={body} />;
  } else {
    shown = (
      <div className="qm-review-body" onDoubleClick={startEditing}>
        <TextView text={body} doc />
      </div>
    );
  }

  return (
    <article
      className="qm-card qm-review-card"
      data-testid="section-card"
      data-section-id={s.id}
      data-dimmed={!s.included || s.stale || undefined}
      style={nested ? { marginLeft: s.depth * 20 } : undefined}
    >
      {updates ? (
        <div className="qm-review-chips">
          {sectionChips(s).map((c) => (
            <span key={c} className="qm-chip">
              {c}
            </span>
          ))}
        </div>
      ) : null}
      <header className="qm-review-card-head">
        <h3>{title}</h3>
        {edited ? <span className="qm-muted qm-review-edited">edited by you</span> : null}
        {!guarded && !settled ? (
          <label className="qm-review-leave">
            <input
              type="checkbox"
              data-testid="section-leave-out"
              checked={leftOut}
              disabled={readOnly || saving}
              onChange={(e) => {
                const out = e.target.checked;
                setLeftOut(out);
                void act({ kind: "leave-out", out }).then((ok) => !ok && setLeftOut(!s.included));
              }}
            />
            Leave out
          </label>
        ) : null}
      </header>
      {guarded ? (
        <div className="qm-review-guard" data-testid="section-guard">
          {s.diff_accepted ? (
            <>
              <p>Accepted: this change replaces the note you edited (your text stays in its history).</p>
              <button type="button" data-testid="section-keep" disabled={saving} onClick={keepMine}>
                Keep my note instead
              </button>
            </>
          ) : comparing ? (
            <>
              <p>Your note now (−) and what would replace it (+). Accept only if this is what you want.</p>
              <div className="qm-review-row">
                <button type="button" className="qm-primary" data-testid="section-accept" disabled={saving} onClick={() => void act({ kind: "accept", accept: true })}>
                  Accept this replacement
                </button>
                <button type="button" data-testid="section-keep" disabled={saving} onClick={keepMine}>
                  Keep my note
                </button>
              </div>
            </>
          ) : (
            <>
              <p>This replaces a note you edited. It is left out unless you look at the change and accept it.</p>
              <button type="button" data-testid="section-review-change" onClick={() => setComparing(true)}>
                Review the change
              </button>
            </>
          )}
        </div>
      ) : null}
      {shown}
      {s.findings.map((f, i) => (
        <p key={i} className="qm-review-warning">
          <TriangleAlert size={13} aria-hidden /> {f.message}
        </p>
      ))}
      <div className="qm-review-row qm-review-controls">
        <button type="button" className="qm-link" data-testid="section-sources" aria-expanded={sourcesOpen} onClick={() => setSourcesOpen(!sourcesOpen)}>
          Sources: {s.sources.length === 0 ? NO_SOURCES : sourcesSummary(s.sources)}
        </button>
        {canCompare && !editing && !guarded ? (
          <button type="button" data-testid="section-diff-toggle" onClick={() => setComparing(!comparing)}>
            {comparing ? "Show the new text" : "Show changes"}
          </button>
        ) : null}
        {!editing && !readOnly ? (
          <button type="button" data-testid="section-edit" onClick={startEditing}>
            Edit
          </button>
        ) : null}
        {edited && !readOnly ? (
          <button type="button" data-testid="section-reset" disabled={saving} onClick={() => void act({ kind: "reset" })}>
            Undo my edits
          </button>
        ) : null}
        {arrangeAmong && !readOnly
          ? ARRANGE.map((a) => {
              const to = arrangeTarget(arrangeAmong, s.id, a.move);
              return (
                <button key={a.move} type="button" data-testid={a.testId} disabled={!to || busy} onClick={() => to && onMove?.(to)}>
                  {a.label}
                </button>
              );
            })
          : null}
      </div>
      {sourcesOpen && s.sources.length > 0 ? (
        <ul className="qm-review-sources">
          {s.sources.map((src) => (
            <li key={`${src.source_type}:${src.source_id}`}>
              <button
                type="button"
                className="qm-link"
                onClick={() => {
                  followSource(src);
                  if (src.available && !src.archived) onFollowed?.();
                }}
              >
                {sourceLine(src)}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </article>
  );
}
