import { describe, expect, it } from "vitest";
import { changedSinceText, deleteNoteText, deleteNotebookText, fedByLabel, fedByRefusal, linkedThoughtSub, panelTitle, sourceLine, sourcesSummary, type NoteSource } from "../../src/views/notebook/texts";
import type { NotebookEntry } from "../../src/views/notebook/store";

const book = (over: Partial<NotebookEntry>): NotebookEntry => ({ status: "ready", deleted: false, title: "", rev: 1, titleDraft: null, thoughts: [], notes: [], ...over });
const src = (over: Partial<NoteSource>): NoteSource => ({
  source_type: "entry",
  source_id: "s",
  rev: 1,
  current_rev: 1,
  context_id: "c",
  context_title: "Garden",
  label: "water in the morning",
  kind: "insight",
  available: true,
  notebook_id: null,
  archived: false,
  ...over,
});

describe("the notebook panel's texts", () => {
  it.each([
    [undefined, "Notebook"],
    [book({ status: "loading", title: "Plans" }), "Notebook"],
    [book({ title: "  " }), "Untitled notebook"],
    [book({ title: "Plans", titleDraft: " Plans for spring " }), "Plans for spring"],
    [book({ title: "A".repeat(45) }), `${"A".repeat(40)}…`],
  ])("the panel of %j is titled %j", (b, want) => expect(panelTitle(b)).toBe(want));

  it.each([
    [[src({}), src({ source_id: "t" })], "2 thoughts in Garden"],
    [[src({}), src({ source_type: "exploration_note", context_title: null }), src({ source_type: "ref", context_title: "Kitchen" })], "1 thought, 1 note, 1 other in Garden, Kitchen"],
    [[src({ source_type: "context", context_title: null })], "1 other"],
  ])("sources %# read “Made from %s”", (sources, want) => expect(sourcesSummary(sources)).toBe(want));

  it.each([
    [src({}), "Insight · Garden: water in the morning"],
    [src({ kind: null, current_rev: 3 }), "Thought · Garden: water in the morning (changed since)"],
    [src({ source_type: "exploration_note", available: false, context_title: null }), "Note: water in the morning (no longer there)"],
    [src({ source_type: "ref" }), "Reference · Garden: water in the morning"],
  ])("a source %# reads its line", (s, want) => expect(sourceLine(s)).toBe(want));

  it("asks before deleting with the count of what moves up", () => {
    expect(deleteNoteText("Soil", 0)).toBe("“Soil” can be restored from Recently deleted.");
    expect(deleteNoteText("Soil", 1)).toBe("“Soil” can be restored from Recently deleted. The 1 note inside it moves up into its place.");
    expect(deleteNoteText("Soil", 3)).toBe("“Soil” can be restored from Recently deleted. The 3 notes inside it move up into its place.");
    expect(deleteNotebookText(1)).toBe("Linked thoughts stay exactly as they are. The notebook, its 1 note and its links can be restored from Recently deleted.");
  });

  it("names the contexts that feed it and what a click on one that cannot open says", () => {
    const c = { context_id: "c", title: "Garden", archived: false, deleted: false, changed_since: 2 };
    expect([fedByLabel(c), fedByRefusal(c)]).toEqual(["Garden", null]);
    expect([fedByLabel({ ...c, archived: true }), fedByRefusal({ ...c, archived: true })]).toEqual(["Garden (archived)", "“Garden” is in the Archive. Restore it to use it again."]);
    expect(fedByRefusal({ ...c, deleted: true })).toBe("“Garden” was deleted. Restore it from Recently deleted, in Settings, to use it again.");
    expect([fedByLabel({ ...c, title: "", deleted: true }), fedByRefusal({ ...c, title: "", deleted: true })]).toEqual(["a context that no longer exists", "That context no longer exists."]);
    expect(changedSinceText([c, { ...c, changed_since: 5, archived: true }])).toBe("· 2 thoughts changed since the last update");
    expect(changedSinceText([{ ...c, changed_since: 1 }])).toBe("· 1 thought changed since the last update");
    expect(changedSinceText([{ ...c, changed_since: 0 }])).toBeNull();
  });

  it("says where a linked thought is", () => {
    const t = { body: "b", kind: "thought", context_title: "Garden", context_deleted: false, context_archived: false, deleted: false };
    expect(linkedThoughtSub(t)).toBe("Garden");
    expect(linkedThoughtSub({ ...t, kind: "question", context_archived: true })).toBe("Garden · question · in the Archive");
    expect(linkedThoughtSub({ ...t, deleted: true, context_deleted: true })).toBe("Garden · its context was deleted");
  });
});
