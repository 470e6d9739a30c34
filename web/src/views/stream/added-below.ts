// Whether a thought just added beneath another, or an answer just given, shows under the
// stream's filter. When it does not, the person is told where it went.

import { cleanFilter, forestFor, isEmptyFilter, type CleanCounts } from "./forest";
import type { Entry, LinkView, StreamFilter } from "./types";

export const ADDED_HIDDEN_TEXT = "Added below. This filter does not show it; clear the filter to see it.";

export interface ShownStream {
  entries: readonly Entry[];
  links: readonly LinkView[];
  flat: boolean;
  filter: StreamFilter | null;
  /** The context's filter counts: a filter part whose count drops to 0 is let go, and the stream then shows everything again. */
  counts?: CleanCounts;
}

/** The counts once the question is answered: it no longer counts as open or in progress. */
function countsAfterAnswer(counts: CleanCounts, question: Entry): CleanCounts {
  if (question.kind !== "question" || question.state !== "open") return counts;
  const key = question.in_progress ? "questions_in_progress" : "questions_open";
  const less = (c: Record<string, number>) => ({ ...c, [key]: Math.max(0, (c[key] ?? 0) - 1) });
  return { ...counts, all: less(counts.all), top: question.parent_id ? counts.top : less(counts.top) };
}

/**
 * Builds the stream as it will be once the new thought is in (an answer also links to its
 * question and resolves it) and looks for the thought among what the filter keeps.
 */
export function hiddenByFilter(stream: ShownStream, added: Entry, answered: string | null): boolean {
  if (isEmptyFilter(stream.filter)) return false;
  const question = answered ? stream.entries.find((e) => e.id === answered) : undefined;
  const filter = stream.counts ? cleanFilter(stream.filter, question ? countsAfterAnswer(stream.counts, question) : stream.counts) : stream.filter;
  if (isEmptyFilter(filter)) return false;
  const entries = stream.entries
    .filter((e) => e.id !== added.id)
    .map((e) => (e.id === answered && e.state === "open" ? { ...e, state: "resolved" } : e));
  entries.push(added);
  const links = [...stream.links];
  if (question) {
    links.push({
      link: { id: `answer:${added.id}`, from_type: "entry", from_id: added.id, to_type: "entry", to_id: question.id, relation: "answers", note: "", created_at: added.created_at },
      from: { entity_type: "entry", id: added.id, label: "", context_id: added.context_id, kind: added.kind },
      to: { entity_type: "entry", id: question.id, label: "", context_id: question.context_id, kind: question.kind },
    });
  }
  const forest = forestFor(entries, links, filter, stream.flat);
  const seen = new Set<string>();
  const walk = (list: readonly Entry[]): boolean =>
    list.some((e) => {
      if (seen.has(e.id)) return false;
      seen.add(e.id);
      return e.id === added.id || walk(forest.answers(e.id)) || walk(forest.children(e.id));
    });
  return !walk(forest.roots);
}
