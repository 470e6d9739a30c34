// Small rules about proposals (drafts from conversions and from AI clients).

import { noteCount } from "./notebook";

export const isActiveProposal = (p: { archived: boolean; status: string }) =>
  !p.archived && p.status !== "applied" && p.status !== "discarded";

export function proposalLine(client: string, notes: number, updatesExisting: boolean): string {
  return `${client} · ${updatesExisting ? "changes to a notebook" : "a notebook"} · ${noteCount(notes)}`;
}

export function sourceContextLabel(title: string | null, state?: string | null): string {
  return `${title ?? "a context that no longer exists"}${state ? ` (${state})` : ""}`;
}

/** The context to open for a proposal. */
export function contextToOpen(
  drawsOn: readonly string[],
  preferred: string | null,
  origin: string | null,
  exists: (id: string) => boolean,
): string | null {
  if (preferred && drawsOn.includes(preferred) && exists(preferred)) return preferred;
  if (origin && exists(origin)) return origin;
  return drawsOn.find(exists) ?? null;
}

export const unreadLabel = (n: number) => (n <= 0 ? "" : n > 99 ? "99+ new" : `${n} new`);
