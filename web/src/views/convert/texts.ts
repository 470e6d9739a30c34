// The conversion dialog's wording: status, stage, standing and stop-reason tables, counts and the
// sentences built from a preview. Shared with the draft review and the Knowledge view.

/** "1 note" / "3 notes". */
export const counted = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

const STATUS: Record<string, string> = {
  review: "Draft ready for review",
  partly_applied: "Approved in part: sections whose notes changed meanwhile were skipped",
  discarded: "Discarded",
  failed: "Failed",
  stopped: "Stopped",
};

export function statusText(status: string, update: boolean): string {
  if (status === "running") return update ? "Updating" : "Converting";
  if (status === "applied") return update ? "Approved: the notebook was updated" : "Approved: the notebook was created";
  return STATUS[status] ?? status.replaceAll("_", " ");
}

const STAGE: Record<string, string> = {
  map: "Reading part of the context",
  reduce: "Merging what was read",
  write: "Writing the notebook",
};

export const stageText = (stage: string | null | undefined) => (stage && STAGE[stage]) || "Preparing";

const STANDING: Record<string, string> = {
  converted: "the context you are converting (its own AI setting)",
  saved: "allowed by its own AI setting",
  needs_answer: "waiting for your answer",
  allowed_once: "allowed for this conversion only",
  declined: "left out: you declined",
  unavailable: "left out: archived or deleted",
};

export const standingText = (standing: string) => STANDING[standing] ?? standing.replaceAll("_", " ");

const STOP_REASON: Record<string, string> = {
  cancelled: "You stopped it.",
  quit: "The app was closing.",
  interrupted: "The app ended while it was running.",
  ai_disabled: "AI was turned off for this context.",
  destination_withdrawn: "This connection is no longer allowed for this context.",
  destination_changed: "The connection was changed to send somewhere else.",
  context_archived: "The context was put in the Archive.",
  context_deleted: "The context was deleted.",
  permission_changed: "Another context it reads from no longer allows it.",
  context_unavailable: "Another context it reads from was archived or deleted.",
  source_changed: "Thoughts or notes it reads were deleted or moved.",
  connection_removed: "The connection was removed.",
  key_removed: "The connection’s key was removed.",
  not_started: "It could not be started.",
  check_failed: "A permission check could not be completed.",
  cannot_condense: "The context is too long for this model.",
  no_notebook: "The reply held no notebook.",
  record_failed: "What it received could not be saved.",
};

export const stopReasonText = (code: string) => STOP_REASON[code] ?? code.replaceAll("_", " ");

/** 950 → "950", 1500 → "1.5k", 12499 → "12k", 12500 → "13k". */
export function compactTokens(n: number): string {
  if (n >= 10000) return `${Math.round(n / 1000)}k`;
  if (n >= 1000) return `${(Math.round(n / 100) / 10).toFixed(1)}k`;
  return String(n);
}

export const NO_CONNECTION =
  "No AI connection is ready. Add one in Settings → AI connections (Anthropic, OpenAI, LM Studio or an OpenAI-compatible server), with a model and, where needed, a key.";

export const NEVER_SENT = "Never sent: captures in your Inbox, files and attachments, checkpoints, earlier versions, deleted or moved thoughts.";

/** The dialog's title. */
export function dialogTitle(view: { proposed_by: string | null; updates: boolean } | null, notebookId: string | null): string {
  if (view?.proposed_by) return `Proposal from ${view.proposed_by}`;
  const update = view ? view.updates : !!notebookId;
  return update ? "Update notebook" : "Convert to notebook";
}

/** The dialog's description line. */
export function dialogDescription(
  view: { updates: boolean; status: string; context_title: string; title: string; edited_title?: string | null } | null,
  update: boolean,
  notebookTitle = "",
): string {
  if (!view) {
    return update
      ? "An AI provider proposes changes to this notebook from its contexts; you review them before anything is changed."
      : "An AI provider writes a notebook from this context; you review the draft before anything is saved.";
  }
  const status = statusText(view.status, view.updates);
  // A run that failed before any reply has no title of its own yet: the notebook it updates
  // names it, and with neither there is nothing to quote.
  const title = view.edited_title || view.title || notebookTitle;
  return view.updates && title ? `“${title}” from ${view.context_title} · ${status}` : `${view.context_title} · ${status}`;
}

export interface PermissionNoticeInput {
  enabled: boolean;
  contextTitle: string | null;
  connectionName: string;
  endpoint: string;
  reachSentence: string;
  update: boolean;
}

/** The heading, text and button of the permission notice. */
export function permissionNotice(p: PermissionNoticeInput): { heading: string; text: string; button: string } {
  const heading = p.enabled
    ? `“${p.contextTitle ?? "This context"}” does not allow “${p.connectionName}” yet.`
    : `AI is off for “${p.contextTitle ?? "this context"}”.`;
  const purpose = p.update ? "update the notebook from it" : "convert it";
  const text =
    `To ${purpose}, this context’s thoughts, answers, fields and the notebooks linked to them are sent to ${p.endpoint} (${p.reachSentence}). ` +
    "The provider may keep what it receives under its own terms, and what was sent cannot be recalled. " +
    "This is saved as this context’s AI setting; you can turn it off at any time. " +
    "Turning AI on also lets the AI apps you registered (Settings → AI clients) read this context, unless you leave it out for them there.";
  const button = p.enabled ? `Allow “${p.connectionName}” for this context` : `Turn AI on and allow “${p.connectionName}”`;
  return { heading, text, button };
}

export interface TargetSummary {
  id: string;
  title: string;
  notes: number;
  untouched: number;
  edited: number;
  yours: number;
  included: number;
}

/** The lines of the update target, the changed-since line last (when there is one). */
export function targetLines(t: TargetSummary, changedSince: number | null): string[] {
  const lines = [
    `Updating “${t.title}”: ${counted(t.notes, "note")}`,
    `${t.untouched} written by a conversion and unchanged since: may be refreshed.`,
    `${t.edited} written by a conversion and edited by you: replaced only if you include the replacement in the draft.`,
    `${t.yours} written by you: never replaced; new material goes beside them.`,
  ];
  if (t.included < t.notes) lines.push(`${t.notes - t.included} carry material from a context not allowed for this update and are not sent.`);
  if (changedSince === 0) lines.push("Nothing in its contexts has changed since it was last updated.");
  else if (changedSince !== null && changedSince !== undefined)
    lines.push(`${changedSince === 1 ? "1 thought was" : `${changedSince} thoughts were`} added, changed or deleted in its contexts since it was last updated.`);
  return lines;
}

export function materialSummary(branches: number, extraContexts: number, inputNotebooks: number): string {
  const parts = [branches > 0 ? `${counted(branches, "chosen branch", "chosen branches")}` : "whole contexts"];
  if (extraContexts > 0) parts.push(counted(extraContexts, "more context", "more contexts"));
  if (inputNotebooks > 0) parts.push(counted(inputNotebooks, "added notebook"));
  return parts.join(", ");
}

export interface SentCounts {
  thoughts: number;
  answers: number;
  notes: number;
  references: number;
  estimated_tokens: number;
  model: string;
  hierarchical: boolean;
  requests: number;
}

/** The two sentences of "What will be sent". */
export function sentLines(p: SentCounts): [string, string] {
  const first =
    `${counted(p.thoughts, "thought")}, ${counted(p.answers, "answer")}, ${counted(p.notes, "notebook note")}, ` +
    `${counted(p.references, "link")} and the context’s own fields: about ${compactTokens(p.estimated_tokens)} tokens, to ${p.model}.`;
  const second = p.hierarchical
    ? `It is longer than one request allows, so it is read in ${p.requests - 1} parts, then merged and written (${p.requests}+ requests).`
    : "It fits in one request.";
  return [first, second];
}

export interface PreviewNotebook {
  id: string;
  title: string;
  notes: number;
  notes_included: number;
  title_included: boolean;
  excluded_by_you: boolean;
}

export const notebookUse = (n: PreviewNotebook) =>
  n.excluded_by_you ? "not used" : `${n.notes_included} of ${n.notes} notes${n.title_included ? "" : ", title withheld"}`;

export interface QuestionLike {
  title: string;
  folder?: string | null;
  chosen: boolean;
  notebooks: { title: string; notes: number }[];
  items: number;
  estimated_tokens: number;
}

/** The sentence of a question card. */
export function questionSentence(q: QuestionLike, endpoint: string): string {
  const why = q.chosen
    ? "You chose it as a source of the notebook. "
    : `Needed because ${q.notebooks.map((n) => `“${n.title}” (${counted(n.notes, "note")})`).join(", ")} ${q.notebooks.length === 1 ? "carries" : "carry"} its material: `;
  return `${why}${counted(q.items, "item")}, about ${compactTokens(q.estimated_tokens)} tokens, would go to ${endpoint}.`;
}

export const questionsIntro = (update: boolean) =>
  `The own AI setting of these contexts does not allow this connection. Your answer counts for this ${update ? "update" : "conversion"} only and changes nothing about the context.`;

/** The first line of a stopped or failed view. */
export function stoppedLine(v: { status: string; updates: boolean; error: string; stop_reason: string; progress: { done: number } }): string {
  const reason = v.error ? v.error : v.stop_reason ? stopReasonText(v.stop_reason) : "";
  let line = `${statusText(v.status, v.updates)}.${reason ? ` ${reason}` : ""}`;
  if (v.progress.done > 0) line += ` ${counted(v.progress.done, "request")} completed and will not be sent again.`;
  return line;
}

/** The progress line of a running view. */
export function runningLine(v: { hierarchical: boolean; progress: { done: number; planned: number; stage: string | null } }): string {
  const { done, planned, stage } = v.progress;
  const k = Math.min(done + 1, planned);
  return `${stageText(stage)} · request ${k} of ${planned}${v.hierarchical ? " (more may be added to merge)" : ""}`;
}

/** What "Also feeds it, not used now" names a source by. */
export function sourceName(s: { title: string | null; archived: boolean; deleted: boolean }): string {
  if (s.deleted && !s.title) return "a context that no longer exists";
  if (s.deleted) return `${s.title} (deleted)`;
  if (s.archived) return `${s.title} (archived)`;
  return s.title ?? "a context that no longer exists";
}
