// A conversion's draft as `ai_conversion_get` answers it, and the review's rules over it: what is
// shown, what counts, what each action sends, the line comparison and the arrange moves.

import { diffArrays } from "diff";
import { compactTokens } from "../../shared/helpers/tokens";
import type { DraftSource, DraftFinding, DraftSection, DraftContext, ProposalContext, DraftProposal, ConversionDraft, DraftEdit } from "../../shared/conversion-types";

export type { DraftSource, DraftFinding, DraftSection, DraftContext, ProposalContext, DraftProposal, ConversionDraft, DraftEdit };

export type SectionAction =
  | { kind: "leave-out"; out: boolean }
  | { kind: "save"; title: string; body: string }
  | { kind: "reset" }
  | { kind: "accept"; accept: boolean };

export function draftEditOf(sectionId: string, a: SectionAction): DraftEdit {
  switch (a.kind) {
    case "leave-out":
      return { proposal_id: sectionId, reset: false, included: !a.out };
    case "save":
      return { proposal_id: sectionId, reset: false, title: a.title, body: a.body };
    case "reset":
      return { proposal_id: sectionId, reset: true };
    case "accept":
      return { proposal_id: sectionId, reset: false, accept_replacement: a.accept };
  }
}

export const shownTitle = (s: { title: string; edited_title: string | null }) => s.edited_title ?? s.title;
export const shownBody = (s: DraftSection) => s.edited_body ?? s.body;
export const isEdited = (s: DraftSection) => s.edited_title !== null || s.edited_body !== null;

export const isCounted = (s: DraftSection) => s.included && !s.stale;
export const countedSections = (d: ConversionDraft) => d.sections.filter(isCounted).length;
export const canApprove = (d: ConversionDraft) => d.status === "review" && d.sections.some(isCounted);

/** A section that replaces the user's edits shows the accept notice in place of "Leave out". */
export const isProtected = (s: DraftSection, readOnly: boolean) => s.replaces_your_edits && !s.stale && !readOnly;

/** The rename the title field sends when it is left: undefined sends nothing, null clears. */
export function titleChange(shown: string, field: string): string | null | undefined {
  const t = field.trim();
  if (t === shown) return undefined;
  return t === "" ? null : t;
}

// ---- the line comparison ----

export type DiffOp = "same" | "add" | "del";
export interface DiffLine {
  op: DiffOp;
  text: string;
}

const linesOf = (text: string) => text.split(/\r?\n/);

/** The lines of both texts, matched by a shortest edit script; within a change removals come first. */
export function lineDiff(before: string, after: string): DiffLine[] {
  const out: DiffLine[] = [];
  for (const part of diffArrays(linesOf(before), linesOf(after))) {
    const op: DiffOp = part.added ? "add" : part.removed ? "del" : "same";
    for (const text of part.value) out.push({ op, text });
  }
  return out;
}

const MARKS: Record<DiffOp, string> = { add: "+ ", del: "− ", same: "  " };
/** A line as the comparison shows it; an empty line is one blank. */
export const diffLineText = (l: DiffLine) => MARKS[l.op] + (l.text === "" ? " " : l.text);

// ---- arranging a proposal's notes ----

/** The end of a parent's children, whatever their number. */
export const END_INDEX = 9007199254740991;

export type ArrangeMove = "up" | "down" | "indent" | "outdent";
export interface ArrangeTarget {
  parent: string | null;
  index: number;
}

export function arrangeTarget(sections: readonly DraftSection[], id: string, move: ArrangeMove): ArrangeTarget | null {
  const ids = new Set(sections.map((s) => s.id));
  const parentOf = (s: DraftSection) => (s.parent_id !== null && ids.has(s.parent_id) ? s.parent_id : null);
  const section = sections.find((s) => s.id === id);
  if (!section) return null;
  const parent = parentOf(section);
  const siblingsOf = (p: string | null) => sections.filter((s) => parentOf(s) === p);
  const siblings = siblingsOf(parent);
  const i = siblings.findIndex((s) => s.id === id);
  switch (move) {
    case "up":
      return i > 0 ? { parent, index: i - 1 } : null;
    case "down":
      return i < siblings.length - 1 ? { parent, index: i + 1 } : null;
    case "indent":
      return i > 0 ? { parent: siblings[i - 1]!.id, index: END_INDEX } : null;
    case "outdent": {
      if (parent === null) return null;
      const p = sections.find((s) => s.id === parent)!;
      const grand = parentOf(p);
      return { parent: grand, index: siblingsOf(grand).findIndex((s) => s.id === parent) + 1 };
    }
  }
}

// ---- texts ----

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The line of facts under the banner; `connection` is the name of the draft's connection, when it still exists. */
export function factsLine(d: ConversionDraft, connection?: string): string {
  const answered = d.models[0];
  const asked = answered !== undefined && answered !== d.requested_model ? ` (asked for ${d.requested_model})` : "";
  const parts = [
    d.proposed_by !== null ? `Proposed by ${d.proposal?.client ?? d.proposed_by} (MCP)${asked}` : `Written by ${connection || d.provider}/${answered ?? d.requested_model}${asked}`,
    plural(d.progress.done, "request", "requests"),
  ];
  if (d.input_tokens !== null) parts.push(`${compactTokens(d.input_tokens)} tokens in, ${compactTokens(d.output_tokens ?? 0)} out`);
  const titles = (standing: string) => d.contexts.filter((c) => c.standing === standing).map((c) => c.title);
  const once = titles("allowed_once");
  const declined = titles("declined");
  if (once.length) parts.push(`allowed for this conversion: ${once.join(", ")}`);
  if (declined.length) parts.push(`left out at your answer: ${declined.join(", ")}`);
  return parts.join(" · ");
}

export function reviewCountText(d: ConversionDraft): string {
  const n = d.sections.length;
  if (n === 0) return "Nothing to change";
  return `${countedSections(d)} of ${n} ${n === 1 ? "section" : "sections"} will be ${d.updates ? "applied" : "written"}`;
}

export const proposalCountText = (d: ConversionDraft) => `${countedSections(d)} of ${plural(d.sections.length, "note", "notes")} will be saved`;

/** The chips of a card in update mode. */
export function sectionChips(s: DraftSection): string[] {
  const target = s.target_title ? `“${s.target_title}”` : null;
  const chips = [
    s.op === "replace"
      ? `Updates ${target ?? "a note"}`
      : s.target_note_id !== null
        ? `New note, beside your ${target ?? "note"}`
        : "New note",
  ];
  if (s.replaces_your_edits) chips.push("replaces your edits");
  if (s.stale) chips.push("the note changed since: will not be applied");
  return chips;
}

export function proposalTabTitle(d: ConversionDraft | null): string {
  if (!d) return "Proposal";
  const t = shownTitle(d);
  const chars = [...t];
  return `Proposal: ${chars.length > 34 ? chars.slice(0, 33).join("") + "…" : t}`;
}

export function drawsOnLabel(c: ProposalContext): string {
  const state = c.state === "deleted" || c.state === "archived" ? ` (${c.state})` : "";
  return `${c.title || "a context that no longer exists"}${state}${c.role === "origin" ? " (started here)" : ""}`;
}

/** What a click on a context the proposal draws on says instead of opening it; null opens it. */
export function drawsOnRefusal(c: ProposalContext): string | null {
  if (c.state === "deleted" || !c.title) return `“${c.title || "a context that no longer exists"}” is deleted. Restore it from Recently deleted, in Settings to open it.`;
  if (c.state === "archived") return `“${c.title}” is in the Archive. Restore it to open it.`;
  return null;
}
