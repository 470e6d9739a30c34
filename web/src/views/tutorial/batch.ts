// What a change batch means to the tutorial: a thought added, answered, filed, edited, deleted
// or brought back, a capture, a checkpoint or a notebook made.

import type { ChangeEvent } from "../../shared/types";
import type { TutorialEvent } from "./script";

const endsOf = (e: ChangeEvent) => (e.ends ?? []).map((x) => x.entity).sort();
const isPair = (ends: string[], a: string, b: string) => ends.join() === [a, b].sort().join();

/**
 * The tutorial events of one batch. `deleted` holds the thought ids seen deleted in earlier
 * batches, so that a later change of one counts as bringing it back; it is updated here.
 */
export function batchEvents(events: readonly ChangeEvent[], deleted: Set<string>): TutorialEvent[] {
  let filed = false;
  let answered = false;
  for (const e of events) {
    if (e.entity !== "link" || e.op !== "created") continue;
    const ends = endsOf(e);
    if (isPair(ends, "entry", "capture") || isPair(ends, "context", "capture")) filed = true;
    else if (isPair(ends, "entry", "entry")) answered = true;
  }
  const out: TutorialEvent[] = [];
  if (filed) out.push({ kind: "filed" });
  if (answered) out.push({ kind: "answered" });

  // Bringing back needs a deletion seen in an earlier batch: a delete and its undo arriving
  // together count as the deletion alone.
  const deletedBefore = new Set(deleted);
  let added = false;
  let wasDeleted = false;
  let restored = false;
  let edited = false;
  for (const e of events) {
    if (e.entity !== "entry") continue;
    if (e.op === "deleted") {
      wasDeleted = true;
      if (e.id) deleted.add(e.id);
    } else if (e.op === "created") {
      if (filed || answered) continue;
      added = true;
      out.push({ kind: "added", below: e.parent_id !== null && e.parent_id !== undefined });
    } else if (e.id && deletedBefore.has(e.id)) {
      deleted.delete(e.id);
      restored = true;
    } else edited = true;
  }
  if (wasDeleted) out.push({ kind: "deleted" });
  if (restored) out.push({ kind: "restored" });

  for (const e of events) {
    if (e.op !== "created") continue;
    if (e.entity === "capture") out.push({ kind: "inbox-captured" });
    else if (e.entity === "checkpoint") out.push({ kind: "checkpoint" });
    else if (e.entity === "exploration") out.push({ kind: "notebook-saved" });
  }
  if (edited && !added && !wasDeleted && !restored && !filed && !answered) out.push({ kind: "edited" });
  return out;
}
