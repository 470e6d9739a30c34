// What the proposal bell says: its name, its title, and the lines of its menu.

import { proposalLine } from "../../shared/helpers/proposals";
import type { ProposalNotice } from "../../main/hooks";

export const BELL_MAX = 12;

/** A count on a badge. */
export const badge = (n: number) => (n > 99 ? "99+" : String(n));

export const BELL_TEXTS = {
  none: "No new proposals. When an AI app you allowed sends one, it shows here and in the contexts it draws on.",
  unreadTitle: "New proposals from AI apps",
};

export function bellName(n: number): string {
  if (n <= 0) return "Proposals from AI apps";
  return `${n} new ${n === 1 ? "proposal" : "proposals"} from AI apps`;
}

export const bellTitle = (n: number) => (n <= 0 ? "No new proposals from AI apps" : bellName(n));

/** The client, what it proposes, and where it comes from. */
export function noticeLine(p: ProposalNotice): string {
  const origin = p.origin_context_title || "a context";
  const more = p.contexts.length > 1 ? ` and ${p.contexts.length - 1} more` : "";
  return `${proposalLine(p.client, p.sections, p.updates)} · from ${origin}${more}`;
}

/** The notices the menu lists, and the line for the rest (null when all are listed). */
export function bellMenu(notices: readonly ProposalNotice[]): { shown: ProposalNotice[]; more: string | null } {
  const rest = notices.length - BELL_MAX;
  return { shown: notices.slice(0, BELL_MAX), more: rest > 0 ? `and ${rest} more: open them from their contexts` : null };
}
