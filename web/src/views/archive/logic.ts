// The Archive's rules apart from their drawing: the tree of archived folders, what a search
// matched, and the sentences of restoring and counting.

import { countNoun } from "../../shared/helpers/time";
import { folderPath } from "../../shared/helpers/folders";
import type { ContextSummary, Folder, SearchResults } from "../../shared/types";
import { sectionOf, type Row, type Step, type TaskNode, type TaskTree } from "../inbox";
import type { ArchivedCapture, ArchiveListing } from "../../shared/capture-types";

export type { ArchivedCapture, ArchiveListing };

export interface FolderNode {
  folder: Folder;
  folders: FolderNode[];
  contexts: ContextSummary[];
}

export interface ArchiveTree {
  roots: FolderNode[];
  loose: ContextSummary[];
  byId: Map<string, FolderNode>;
}

const byArchivedDesc = (a: { archived_at: number | null }, b: { archived_at: number | null }) => (b.archived_at ?? 0) - (a.archived_at ?? 0);

/** Archived folders, newest archived first, as a tree; a folder whose parent is not archived is a root. */
export function archiveTree(listing: ArchiveListing): ArchiveTree {
  const folders = [...listing.folders].sort(byArchivedDesc);
  const byId = new Map<string, FolderNode>(folders.map((f) => [f.id, { folder: f, folders: [], contexts: [] }]));
  const roots: FolderNode[] = [];
  for (const node of byId.values()) {
    const p = node.folder.parent_id;
    const parent = p && p !== node.folder.id ? byId.get(p) : undefined;
    if (parent && !isAbove(node, parent, byId)) parent.folders.push(node);
    else roots.push(node);
  }
  const loose: ContextSummary[] = [];
  for (const c of listing.contexts) {
    const home = c.folder_id ? byId.get(c.folder_id) : undefined;
    if (home) home.contexts.push(c);
    else loose.push(c);
  }
  return { roots, loose, byId };
}

// A parent chain that loops back to the node would hide the loop from the roots.
function isAbove(node: FolderNode, parent: FolderNode, byId: Map<string, FolderNode>): boolean {
  const seen = new Set<string>();
  for (let cur: FolderNode | undefined = parent; cur && !seen.has(cur.folder.id); ) {
    if (cur.folder.id === node.folder.id) return true;
    seen.add(cur.folder.id);
    const p: string | null = cur.folder.parent_id;
    cur = p ? byId.get(p) : undefined;
  }
  return false;
}

/** Contexts at every depth of a folder node, and the folders beneath it. */
export function nodeCounts(node: FolderNode): { contexts: number; folders: number } {
  let contexts = node.contexts.length;
  let folders = 0;
  for (const f of node.folders) {
    const n = nodeCounts(f);
    contexts += n.contexts;
    folders += 1 + n.folders;
  }
  return { contexts, folders };
}

export function countsLine(listing: ArchiveListing): string {
  let s = countNoun(listing.contexts.length, "context");
  if (listing.folders.length > 0) s += ` · ${countNoun(listing.folders.length, "archived folder")}`;
  if (listing.captures.length > 0) s += ` · ${countNoun(listing.captures.length, "Inbox task")}`;
  return s;
}

export const isEmptyArchive = (l: ArchiveListing) => l.folders.length === 0 && l.contexts.length === 0 && l.captures.length === 0;

/** The origin of a loose context: the path of its folder when that is still among the user's folders. */
export function fromOrigin(c: ContextSummary, liveFolders: readonly Folder[]): string | null {
  if (!c.folder_id || !liveFolders.some((f) => f.id === c.folder_id)) return null;
  return `From ${folderPath(liveFolders, c.folder_id)}`;
}

/** The origin of a matched context: the archived folders above it. */
export function inOrigin(c: ContextSummary, tree: ArchiveTree): string | null {
  if (!c.folder_id || !tree.byId.has(c.folder_id)) return null;
  const archived = [...tree.byId.values()].map((n) => n.folder);
  return `In ${folderPath(archived, c.folder_id, 8)}`;
}

/** The text shown under a context without a snippet. */
export function contextPreview(c: ContextSummary): string | null {
  for (const v of [c.description, c.next_action, c.current_state, c.last_checkpoint_note]) {
    if (v && v.trim() !== "") return v;
  }
  const first = (c.last_note ?? "").split("\n").find((l) => l.trim() !== "");
  return first ?? null;
}

export interface SearchMatch {
  snippets: Map<string, string>;
  contexts: ContextSummary[];
  folders: FolderNode[];
  captures: Array<{ view: ArchivedCapture; snippet: string }>;
  /** The number the "Contexts" section shows. */
  contextCount: number;
  nothing: boolean;
}

export function searchMatch(listing: ArchiveListing, tree: ArchiveTree, reply: SearchResults | null, query: string): SearchMatch {
  const r = reply ?? { contexts: [], entries: [], references: [], checkpoints: [], captures: [], notes: [] };
  const snippets = new Map<string, string>();
  for (const hit of [...(r.contexts ?? []), ...(r.entries ?? []), ...(r.references ?? []), ...(r.checkpoints ?? [])]) {
    if (hit.context_id && !snippets.has(hit.context_id)) snippets.set(hit.context_id, hit.snippet);
  }
  const contexts = listing.contexts.filter((c) => snippets.has(c.id));
  const q = query.trim().toLowerCase();
  const folders = q === "" ? [] : [...tree.byId.values()].filter((n) => n.folder.name.toLowerCase().includes(q));
  const capSnippets = new Map<string, string>();
  for (const hit of r.captures ?? []) if (!capSnippets.has(hit.id)) capSnippets.set(hit.id, hit.snippet);
  const captures = listing.captures.filter((v) => capSnippets.has(v.capture.id)).map((view) => ({ view, snippet: capSnippets.get(view.capture.id)! }));
  const contextCount = contexts.length > 0 ? contexts.length : folders.reduce((n, f) => n + nodeCounts(f).contexts, 0);
  return { snippets, contexts, folders, captures, contextCount, nothing: contexts.length === 0 && folders.length === 0 && captures.length === 0 };
}

export const nothingFound = (query: string) => `Nothing found for “${query.trim()}” in the Archive.`;

// ---- restoring ----

export function restoredContextText(title: string, hadFolder: boolean, atTopLevel: boolean): string {
  if (atTopLevel) return `Restored “${title}” at the top level, because its folder is not available.`;
  return hadFolder ? `Restored “${title}” to its folder.` : `Restored “${title}”.`;
}

export function restoredFolderText(name: string, r: { contexts: number; folders: number; at_top_level: boolean; renamed_to: string | null }): string {
  const place = r.at_top_level ? " at the top level, because its folder is not available" : "";
  const rename = r.renamed_to && r.renamed_to !== name ? `, as “${r.renamed_to}” because that name was taken` : "";
  return `Restored “${name}” with ${countNoun(r.contexts, "context")} in ${countNoun(r.folders, "folder")}${place}${rename}.`;
}

export function restoredTasksText(views: readonly ArchivedCapture[]): string {
  if (views.length === 1) return views[0]!.capture.done_at !== null ? "Restored to the Inbox, still marked done." : "Restored to the Inbox.";
  return `Restored ${views.length} tasks to the Inbox.`;
}

// ---- deleting ----

export interface DeleteSubject {
  kind: "context" | "folder";
  id: string;
  label: string;
}

export function deleteArchivedTitle(kind: DeleteSubject["kind"]): string {
  return kind === "folder" ? "Delete this folder and everything in it?" : "Delete this context?";
}

export function deleteArchivedText(s: DeleteSubject, contexts: number, folders: number): string {
  if (s.kind === "context") return `This deletes “${s.label}” from the app. It disappears from the Archive, from every list and from search.`;
  const what = [`“${s.label}”`];
  if (folders > 1) what.push(`${countNoun(folders - 1, "folder")} inside it`);
  if (contexts > 0) what.push(countNoun(contexts, "context"));
  return `This deletes ${what.join(", ")} from the app. They disappear from the Archive, from every list and from search.`;
}

export function deletedArchivedText(s: DeleteSubject, contexts: number): string {
  const n = s.kind === "folder" && contexts > 0 ? ` and ${countNoun(contexts, "context")}` : "";
  return `Deleted “${s.label}”${n}. Restore a context from Settings → Recently deleted.`;
}

export function deletedArchivedTasksText(n: number): string {
  return n === 1
    ? "Deleted 1 task. You can restore it from Settings → Recently deleted."
    : `Deleted ${n} tasks. You can restore them from Settings → Recently deleted.`;
}

// ---- Inbox tasks ----

export const STEP_NAMES: Record<Step, string> = { not_started: "Not done", in_progress: "In progress", done: "Done" };

const archivedAt = (n: TaskNode) => (n.view as ArchivedCapture).capture.triaged_at ?? 0;

/**
 * The rows of the archived tasks: every task, roots newest archived first; during a search
 * only the matched tasks, all at the top level.
 */
export function archivedTaskRows(tree: TaskTree, matched: ReadonlyArray<{ view: ArchivedCapture }> | null): Row[] {
  if (matched) {
    return matched.flatMap(({ view }) => {
      const node = tree.byId.get(view.capture.id);
      return node ? [{ node, id: node.id, depth: 0, section: sectionOf(node) }] : [];
    });
  }
  const rows: Row[] = [];
  const seen = new Set<string>();
  const walk = (node: TaskNode, depth: number) => {
    if (seen.has(node.id)) return;
    seen.add(node.id);
    rows.push({ node, id: node.id, depth, section: sectionOf(node) });
    for (const c of node.children) walk(c, depth + 1);
  };
  for (const r of [...tree.roots].sort((a, b) => archivedAt(b) - archivedAt(a))) walk(r, 0);
  return rows;
}
