// Going to a thought from anywhere in the window: the thought's context panel is focused or
// opened, the branches above it opened, and that panel's stream is asked to bring the thought
// into view. One request is outstanding at a time; a newer one replaces it.

import { createStore } from "zustand/vanilla";
import { errorText } from "../../shared/command-error";
import { cursorOf } from "./forest";
import type { LinkView, ThreadsReply } from "./types";

export interface JumpRequest {
  contextId: string;
  entryId: string;
  /** The cursor of the thought's root, to load the stream around when it is not loaded. */
  cursor: string;
  /** Tells requests apart, so that one for the same thought twice is served twice. */
  n: number;
  panel: string;
}

export const jumps = createStore<{ request: JumpRequest | null }>(() => ({ request: null }));
let counter = 0;

export function requestJump(r: Omit<JumpRequest, "n">): JumpRequest {
  const request = { ...r, n: ++counter };
  jumps.setState({ request });
  return request;
}

/** Clears the request once served; a newer one set meanwhile stays. */
export function clearJump(n: number): void {
  if (jumps.getState().request?.n === n) jumps.setState({ request: null });
}

export interface ThoughtSummary {
  id: string;
  context_id: string;
  context_title: string | null;
  context_archived: boolean;
  context_deleted: boolean;
  deleted: boolean;
}

export interface GoToDeps {
  threads(ids: string[]): Promise<ThreadsReply>;
  openBranches(ids: string[]): void;
  showWorking(): void;
  /** Focuses the panel showing the context (expanding it when collapsed), else opens one; its id. */
  showContext(contextId: string): string;
  request(r: Omit<JumpRequest, "n">): void;
  toastInfo(text: string): void;
  toastError(text: string): void;
}

export const DELETED_TEXT = "That thought was deleted. Restore it from Recently deleted (in Settings) to see it in its context.";
export const archivedText = (title: string | null) =>
  `That thought is in “${title ?? ""}”, which is in the Archive. Restore the context to see it there.`;

/**
 * The branches to open so that the thought shows: every thought above it by parent ids, nearest
 * first. An answer hangs under its question, which shows its answers with its branch closed, so
 * the walk goes on from the question without opening it. A broken chain stops the walk.
 */
export function ancestorsIn(entries: ReadonlyArray<{ id: string; parent_id: string | null }>, links: readonly LinkView[], id: string): string[] {
  const byId = new Map(entries.map((e) => [e.id, e]));
  const questionOf = new Map<string, string>();
  for (const { link: l } of links) {
    if (l.relation === "answers" && l.from_type === "entry" && l.to_type === "entry" && !questionOf.has(l.from_id)) questionOf.set(l.from_id, l.to_id);
  }
  const out: string[] = [];
  const seen = new Set([id]);
  for (let cur = id; ; ) {
    const parent = byId.get(cur)?.parent_id ?? null;
    const next = parent ?? questionOf.get(cur) ?? null;
    if (!next || seen.has(next)) return out;
    seen.add(next);
    if (parent) out.push(parent);
    cur = next;
  }
}

export async function goToThought(deps: GoToDeps, t: ThoughtSummary): Promise<void> {
  if (t.deleted || t.context_deleted) return deps.toastInfo(DELETED_TEXT);
  if (t.context_archived) return deps.toastInfo(archivedText(t.context_title));
  let reply: ThreadsReply;
  try {
    reply = await deps.threads([t.id]);
  } catch (e) {
    return deps.toastError(errorText(e));
  }
  const thread = reply.threads[0];
  const root = thread?.entries.find((e) => e.id === thread.root_id);
  if (!thread || !root) return;
  const above = ancestorsIn(thread.entries, reply.links, t.id);
  if (above.length) deps.openBranches(above);
  deps.showWorking();
  const panel = deps.showContext(t.context_id);
  deps.request({ contextId: t.context_id, entryId: t.id, cursor: cursorOf(root), panel });
}

export interface StreamAtJump {
  contextId: string;
  panel: string;
  /** The stream shows a filter, or its window is flat. */
  filtered: boolean;
  ready: boolean;
  /** The thought is drawn in the stream. */
  drawn: boolean;
  /** The request the stream last reloaded its window for. */
  reloadedFor: number | null;
}

export type JumpStep = "none" | "wait" | "show" | "reload";

/** What a stream does about the outstanding request: it reloads around the thought at most once per request. */
export function jumpStep(r: JumpRequest | null, s: StreamAtJump): JumpStep {
  if (!r || r.contextId !== s.contextId || r.panel !== s.panel) return "none";
  if (s.filtered || !s.ready) return "wait";
  if (s.drawn) return "show";
  return s.reloadedFor === r.n ? "wait" : "reload";
}

/** The scroll position that puts an element's middle at the box's middle. */
export function centredTop(scrollTop: number, boxTop: number, boxHeight: number, elTop: number, elHeight: number, covered = 0): number {
  const centred = scrollTop + elTop - boxTop - (boxHeight - elHeight) / 2;
  // A thought taller than the room keeps its start in sight, below what covers the box's top.
  const startInSight = scrollTop + elTop - boxTop - covered;
  return Math.max(0, Math.round(Math.min(centred, startInSight)));
}
