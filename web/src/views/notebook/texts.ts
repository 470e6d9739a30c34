// The notebook panel's texts that depend on data: its title, where a note came from, the
// questions before deleting, and the lines of its linked thoughts and feeding contexts.

import { cut, firstLineSummary, noteCount } from "../../shared/helpers/notebook";
import type { NotebookEntry } from "./store";
import type { NoteSource, SourceContext } from "../../shared/notebook-types";

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function panelTitle(b: NotebookEntry | undefined): string {
  if (!b || b.status === "loading") return "Notebook";
  const shown = (b.titleDraft ?? b.title).trim();
  if (shown === "") return "Untitled notebook";
  return cut(shown.split(/\r?\n/)[0]!, 40);
}

export type { NoteSource, SourceContext };

/** "Made from …": the counts by sort, then the contexts they are in. */
export function sourcesSummary(sources: readonly NoteSource[]): string {
  const thoughts = sources.filter((s) => s.source_type === "entry").length;
  const notes = sources.filter((s) => s.source_type === "exploration_note").length;
  const other = sources.length - thoughts - notes;
  const parts = [
    thoughts ? plural(thoughts, "thought", "thoughts") : "",
    notes ? plural(notes, "note", "notes") : "",
    other ? `${other} other` : "",
  ].filter(Boolean);
  const contexts = [...new Set(sources.map((s) => s.context_title).filter((t): t is string => !!t))];
  return parts.join(", ") + (contexts.length ? ` in ${contexts.join(", ")}` : "");
}

const capital = (s: string) => (s === "" ? s : s[0]!.toUpperCase() + s.slice(1));

export function sourceLine(s: NoteSource): string {
  const kind =
    s.source_type === "entry"
      ? s.kind
        ? capital(s.kind)
        : "Thought"
      : s.source_type === "exploration_note"
        ? "Note"
        : s.source_type === "ref"
          ? "Reference"
          : "Context";
  const where = s.context_title ? ` · ${s.context_title}` : "";
  const state = !s.available ? " (no longer there)" : s.rev !== null && s.current_rev !== null && s.current_rev !== s.rev ? " (changed since)" : "";
  return `${kind}${where}: ${s.label}${state}`;
}

export function deleteNoteText(label: string, inside: number): string {
  const moves = inside === 0 ? "" : ` The ${noteCount(inside)} inside it ${inside === 1 ? "moves" : "move"} up into its place.`;
  return `“${label}” can be restored from Recently deleted.${moves}`;
}

export const deleteNotebookText = (notes: number) =>
  `Linked thoughts stay exactly as they are. The notebook, its ${noteCount(notes)} and its links can be restored from Recently deleted.`;

export interface LinkedThought {
  body: string;
  kind: string;
  context_title: string;
  context_deleted: boolean;
  context_archived: boolean;
  deleted: boolean;
}

export const thoughtFirstLine = (t: { body: string }) => firstLineSummary(t.body, 80) || "(no text)";

export function linkedThoughtSub(t: LinkedThought): string {
  const kind = t.kind && t.kind !== "thought" ? ` · ${t.kind}` : "";
  const state = t.context_deleted ? " · its context was deleted" : t.deleted ? " · deleted" : t.context_archived ? " · in the Archive" : "";
  return `${t.context_title}${kind}${state}`;
}

export function fedByLabel(c: SourceContext): string {
  if (!c.title) return "a context that no longer exists";
  if (c.deleted) return `${c.title} (deleted)`;
  if (c.archived) return `${c.title} (archived)`;
  return c.title;
}

/** What a click on a context that cannot be opened says; null opens it. */
export function fedByRefusal(c: SourceContext): string | null {
  if (c.deleted || !c.title) return c.title ? `“${c.title}” was deleted. Restore it from Recently deleted, in Settings, to use it again.` : "That context no longer exists.";
  if (c.archived) return `“${c.title}” is in the Archive. Restore it to use it again.`;
  return null;
}

export function changedSinceText(contexts: readonly SourceContext[]): string | null {
  const n = contexts.filter((c) => !c.deleted && !c.archived && c.title).reduce((a, c) => a + (c.changed_since ?? 0), 0);
  return n > 0 ? `· ${plural(n, "thought", "thoughts")} changed since the last update` : null;
}
