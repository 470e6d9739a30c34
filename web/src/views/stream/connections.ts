// Connection chips: how a link reads from one of its ends, under a thought or in a context's
// details, and where following it leads.

import { RELATION_LABELS } from "../../shared/helpers/labels";
import type { LinkEnd, LinkView } from "./types";

export const CONNECTION_TEXTS = {
  capturedThought: "Captured",
  capturedContext: "Started from a capture",
  remove: "Remove connection",
  heading: "Connections",
};

const cut = (s: string, n: number) => (Array.from(s).length > n ? Array.from(s).slice(0, n).join("") + "…" : s);

/** The chip of a link seen from `selfId` (a thought's or a context's id). */
export function connectionChip(l: LinkView, selfId: string, at: "thought" | "context"): { relation: string; other: string; end: LinkEnd } {
  const outgoing = l.link.from_id === selfId;
  const end = outgoing ? l.to : l.from;
  const rel = RELATION_LABELS[l.link.relation];
  const captured = l.link.relation === "derived_from" && end.entity_type === "capture";
  const relation = captured
    ? at === "thought"
      ? CONNECTION_TEXTS.capturedThought
      : CONNECTION_TEXTS.capturedContext
    : rel
      ? outgoing
        ? rel.outgoing
        : rel.incoming
      : l.link.relation;
  return { relation, other: cut(end.label, 44), end };
}

/** Where a chip's other end opens: the Inbox for a capture, else the context that is or holds it. */
export function endTarget(end: LinkEnd): { view: "inbox" } | { context: string } | null {
  if (end.entity_type === "capture") return { view: "inbox" };
  if (end.entity_type === "context") return { context: end.id };
  return end.context_id ? { context: end.context_id } : null;
}
