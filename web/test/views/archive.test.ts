import { describe, expect, it } from "vitest";
import {
  archiveTree,
  archivedTaskRows,
  countsLine,
  deleteArchivedText,
  deletedArchivedText,
  fromOrigin,
  inOrigin,
  restoredContextText,
  restoredFolderText,
  restoredTasksText,
  searchMatch,
  type ArchivedCapture,
  type ArchiveListing,
} from "../../src/views/archive/logic";
import { buildTree } from "../../src/views/inbox/tree";
import type { ContextSummary, Folder, SearchHit, SearchResults } from "../../src/shared/types";

const folder = (id: string, name: string, parent_id: string | null, archived_at: number | null = 100): Folder => ({
  id,
  name,
  parent_id,
  archived_at,
  created_at: 0,
  updated_at: 0,
  origin_kind: "user",
  origin_identity: "",
});

const ctx = (id: string, folder_id: string | null, more: Partial<ContextSummary> = {}): ContextSummary => ({
  id,
  title: `T ${id}`,
  folder_id,
  parent_id: null,
  parent_title: null,
  finished: null,
  next_action: null,
  current_state: null,
  last_active_at: 0,
  created_at: 0,
  open_questions: 0,
  open_actions: 0,
  child_count: 0,
  last_checkpoint_note: null,
  last_checkpoint_at: null,
  last_note: null,
  archived_at: 50,
  description: null,
  ...more,
});

const task = (id: string, more: Partial<ArchivedCapture["capture"]> = {}): ArchivedCapture => ({
  capture: {
    id,
    text: `task ${id}`,
    raw_text: `task ${id}`,
    edited_text: null,
    use_original: false,
    parent_id: null,
    position: 1,
    done_at: null,
    in_progress: false,
    priority: false,
    created_at: 0,
    triaged_at: 0,
    input_mode: "text",
    audio_sha256: null,
    audio_mime: null,
    audio_ms: null,
    ...more,
  },
});

const hit = (context_id: string | null, snippet: string, id = "x"): SearchHit => ({
  entity_type: "entry",
  id,
  context_id,
  context_title: null,
  title: null,
  snippet,
  kind: null,
  updated_at: 0,
  notebook_id: null,
});
const results = (r: Partial<SearchResults>): SearchResults => ({ contexts: [], entries: [], references: [], checkpoints: [], captures: [], notes: [], ...r });

// Work (archived) holds Old (archived) holding c2; c1 sits in Work; c3 was archived on its own
// out of the live folder Home; c4's folder was deleted.
const listing: ArchiveListing = {
  folders: [folder("old", "Old", "work", 90), folder("work", "Work", "gone-parent", 100), folder("lone", "Lone", null, 200)],
  contexts: [ctx("c3", "home"), ctx("c1", "work"), ctx("c2", "old"), ctx("c4", "deleted")],
  captures: [],
};
const live = [folder("home", "Home", null, null), folder("sub", "Sub", "home", null)];

describe("the archived folder tree", () => {
  const tree = archiveTree(listing);

  it("roots are the folders whose parent is not archived, newest archived first; contexts sit in their folder", () => {
    expect(tree.roots.map((r) => r.folder.id)).toEqual(["lone", "work"]);
    const work = tree.byId.get("work")!;
    expect(work.folders.map((f) => f.folder.id)).toEqual(["old"]);
    expect(work.contexts.map((c) => c.id)).toEqual(["c1"]);
    expect(tree.loose.map((c) => c.id)).toEqual(["c3", "c4"]);
  });

  it("a loose context shows where it came from only when that folder is still live", () => {
    expect(fromOrigin(ctx("a", "sub"), live)).toBe("From Home / Sub");
    expect(fromOrigin(ctx("b", "deleted"), live)).toBeNull();
    expect(fromOrigin(ctx("c", null), live)).toBeNull();
    expect(inOrigin(ctx("c2", "old"), tree)).toBe("In Work / Old");
  });

  it("a folder loop does not hide its folders", () => {
    const looped = archiveTree({ folders: [folder("a", "A", "b"), folder("b", "B", "a")], contexts: [], captures: [] });
    expect(looped.byId.size).toBe(2);
    expect(looped.roots.length).toBeGreaterThan(0);
  });

  it.each([
    [{ folders: [], contexts: [ctx("a", null)], captures: [] }, "1 context"],
    [listing, "4 contexts · 3 archived folders"],
    [{ folders: [folder("f", "F", null)], contexts: [], captures: [task("t")] }, "0 contexts · 1 archived folder · 1 Inbox task"],
  ])("counts %#", (l, want) => expect(countsLine(l as ArchiveListing)).toBe(want));
});

describe("searching the Archive", () => {
  const tree = archiveTree(listing);

  it("takes a context's first snippet from contexts, then thoughts, files and checkpoints", () => {
    const m = searchMatch(listing, tree, results({ checkpoints: [hit("c1", "cp")], entries: [hit("c1", "entry"), hit("c2", "two")], contexts: [hit("c2", "title")] }), "x");
    expect(m.contexts.map((c) => c.id)).toEqual(["c1", "c2"]);
    expect(m.snippets.get("c1")).toBe("entry");
    expect(m.snippets.get("c2")).toBe("title");
    expect(m.contextCount).toBe(2);
  });

  it("a match of only a folder's name counts the contexts inside it", () => {
    const m = searchMatch(listing, tree, results({}), "WOR");
    expect(m.folders.map((f) => f.folder.id)).toEqual(["work"]);
    expect(m.contextCount).toBe(2);
    expect(m.nothing).toBe(false);
  });

  it("a failed search, counted as no reply, finds nothing", () => {
    expect(searchMatch(listing, tree, null, "zzz").nothing).toBe(true);
  });

  it("keeps only tasks with a snippet", () => {
    const l = { ...listing, captures: [task("t1"), task("t2")] };
    const m = searchMatch(l, archiveTree(l), results({ captures: [hit(null, "s2", "t2")] }), "s");
    expect(m.captures.map((c) => [c.view.capture.id, c.snippet])).toEqual([["t2", "s2"]]);
  });
});

describe("the sentences of restoring and deleting", () => {
  it.each([
    [restoredContextText("A", true, true), "Restored “A” at the top level, because its folder is not available."],
    [restoredContextText("A", true, false), "Restored “A” to its folder."],
    [restoredContextText("A", false, false), "Restored “A”."],
    [restoredFolderText("F", { contexts: 1, folders: 1, at_top_level: false, renamed_to: null }), "Restored “F” with 1 context in 1 folder."],
    [
      restoredFolderText("F", { contexts: 3, folders: 2, at_top_level: true, renamed_to: "F (2)" }),
      "Restored “F” with 3 contexts in 2 folders at the top level, because its folder is not available, as “F (2)” because that name was taken.",
    ],
    [restoredTasksText([task("a")]), "Restored to the Inbox."],
    [restoredTasksText([task("a", { done_at: 5 })]), "Restored to the Inbox, still marked done."],
    [restoredTasksText([task("a"), task("b")]), "Restored 2 tasks to the Inbox."],
    [deleteArchivedText({ kind: "context", id: "c", label: "C" }, 1, 0), "This deletes “C” from the app. It disappears from the Archive, from every list and from search."],
    [deleteArchivedText({ kind: "folder", id: "f", label: "F" }, 0, 1), "This deletes “F” from the app. They disappear from the Archive, from every list and from search."],
    [
      deleteArchivedText({ kind: "folder", id: "f", label: "F" }, 4, 3),
      "This deletes “F”, 2 folders inside it, 4 contexts from the app. They disappear from the Archive, from every list and from search.",
    ],
    [deletedArchivedText({ kind: "folder", id: "f", label: "F" }, 2), "Deleted “F” and 2 contexts. Restore a context from Settings → Recently deleted."],
    [deletedArchivedText({ kind: "context", id: "c", label: "C" }, 1), "Deleted “C”. Restore a context from Settings → Recently deleted."],
  ])("%#", (got, want) => expect(got).toBe(want));
});

describe("archived task rows", () => {
  const views = [task("old", { triaged_at: 10, position: 1 }), task("new", { triaged_at: 30, position: 2 }), task("kid", { parent_id: "old", triaged_at: 10, position: 3 }), task("orphan", { parent_id: "live", triaged_at: 20, position: 4 })];
  const tree = buildTree(views);

  it("shows every task, roots newest archived first, a subtask whose parent is elsewhere as a root", () => {
    expect(archivedTaskRows(tree, null).map((r) => `${r.id}@${r.depth}`)).toEqual(["new@0", "orphan@0", "old@0", "kid@1"]);
  });

  it("during a search shows the matched tasks flat", () => {
    expect(archivedTaskRows(tree, [{ view: views[2]! }]).map((r) => `${r.id}@${r.depth}`)).toEqual(["kid@0"]);
  });
});
