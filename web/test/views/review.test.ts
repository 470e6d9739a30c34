import { describe, expect, it } from "vitest";
import { createReview, type ReviewCalls } from "../../src/views/review/actions";
import { compactTokens } from "../../src/shared/helpers/tokens";
import {
  arrangeTarget,
  canApprove,
  countedSections,
  diffLineText,
  END_INDEX,
  factsLine,
  lineDiff,
  proposalTabTitle,
  reviewCountText,
  sectionChips,
  type ConversionDraft,
  type DiffLine,
  type DraftSection,
} from "../../src/views/review/draft";

const section = (over: Partial<DraftSection> = {}): DraftSection => ({
  id: "s1",
  parent_id: null,
  depth: 0,
  position: 0,
  title: "Plan",
  body: "text",
  edited_title: null,
  edited_body: null,
  included: true,
  sources: [],
  findings: [],
  op: "create",
  target_note_id: null,
  target_title: null,
  current_body: null,
  replaces_your_edits: false,
  diff_accepted: false,
  stale: false,
  ...over,
});

const draft = (over: Partial<ConversionDraft> = {}): ConversionDraft => ({
  id: "g1",
  context_id: "c1",
  context_title: "Garden",
  exploration_id: null,
  status: "review",
  title: "Garden notes",
  edited_title: null,
  provider: "openai",
  requested_model: "m-1",
  models: ["m-1"],
  progress: { done: 1, planned: 1 },
  input_tokens: null,
  output_tokens: null,
  sections: [section()],
  findings: [],
  contexts: [],
  updates: false,
  proposed_by: null,
  proposal: null,
  ...over,
});

/** The diff as the compact strings "-a", "+b", "=c". */
const compact = (lines: DiffLine[]) => lines.map((l) => ({ del: "-", add: "+", same: "=" })[l.op] + l.text);

describe("the line comparison", () => {
  it.each([
    ["equal texts", "a\nb", "a\nb", ["=a", "=b"]],
    ["both empty", "", "", ["="]],
    ["from nothing", "", "a\nb", ["-", "+a", "+b"]],
    ["every line changed", "a\nb", "c\nd", ["-a", "-b", "+c", "+d"]],
    ["a line added in the middle", "a\nc", "a\nb\nc", ["=a", "+b", "=c"]],
    ["a line removed at the end", "a\nb\nc", "a\nb", ["=a", "=b", "-c"]],
    ["a changed line, removal first", "a\nold\nc", "a\nnew\nc", ["=a", "-old", "+new", "=c"]],
    ["a moved line keeps the longest common part", "x\na\nb", "a\nb\nx", ["-x", "=a", "=b", "+x"]],
    ["Windows line ends read as lines", "a\r\nb", "a\nb", ["=a", "=b"]],
  ])("%s", (_name, before, after, want) => expect(compact(lineDiff(before, after))).toEqual(want));

  it("a long note shows only its changed lines as changed", () => {
    const lines = Array.from({ length: 2000 }, (_, i) => `line ${i}`);
    const after = [...lines];
    after[10] = "line 10, reworded";
    after.splice(1500, 1);
    after.push("a last line");
    const changed = compact(lineDiff(lines.join("\n"), after.join("\n"))).filter((l) => !l.startsWith("="));
    expect(changed).toEqual(["-line 10", "+line 10, reworded", "-line 1500", "+a last line"]);
  });

  it.each([
    [{ op: "add", text: "new" }, "+ new"],
    [{ op: "del", text: "old" }, "− old"],
    [{ op: "same", text: "kept" }, "  kept"],
    [{ op: "same", text: "" }, "   "],
  ] as const)("%j is shown as %j", (line, want) => expect(diffLineText(line)).toBe(want));
});

describe("what counts and what may be approved", () => {
  it.each([
    ["one included section", [section()], 1, true],
    ["the only included section is stale", [section({ stale: true })], 0, false],
    ["everything left out", [section({ included: false })], 0, false],
    ["no sections", [], 0, false],
    ["an unaccepted replacement of the user's edits is left out", [section({ replaces_your_edits: true, included: false }), section({ id: "s2" })], 1, true],
    ["stale and left-out sections do not count", [section(), section({ id: "s2", stale: true }), section({ id: "s3", included: false })], 1, true],
  ])("%s", (_name, sections, counted, approvable) => {
    const d = draft({ sections });
    expect(countedSections(d)).toBe(counted);
    expect(canApprove(d)).toBe(approvable);
  });

  it.each(["running", "applied", "partly_applied", "discarded", "stopped"])("a draft in status %s cannot be approved", (status) =>
    expect(canApprove(draft({ status }))).toBe(false),
  );

  it.each([
    [draft({ sections: [] }), "Nothing to change"],
    [draft(), "1 of 1 section will be written"],
    [draft({ updates: true, sections: [section(), section({ id: "s2", included: false })] }), "1 of 2 sections will be applied"],
  ])("the footer of %# reads %j", (d, want) => expect(reviewCountText(d)).toBe(want));
});

describe("the review's texts", () => {
  it.each([
    [950, "950"],
    [1000, "1.0k"],
    [1500, "1.5k"],
    [9999, "10.0k"],
    [12499, "12k"],
    [12500, "13k"],
  ])("%i tokens read %s", (n, want) => expect(compactTokens(n)).toBe(want));

  it.each([
    [draft(), "Written by openai/m-1 · 1 request"],
    [draft({ models: [], progress: { done: 3, planned: 3 } }), "Written by openai/m-1 · 3 requests"],
    [draft({ models: ["m-2"], input_tokens: 12500, output_tokens: null }), "Written by openai/m-2 (asked for m-1) · 1 request · 13k tokens in, 0 out"],
    [
      draft({
        contexts: [
          { context_id: "a", title: "Alpha", standing: "allowed_once" },
          { context_id: "b", title: "Beta", standing: "declined" },
          { context_id: "c", title: "Gamma", standing: "allowed_once" },
        ],
      }),
      "Written by openai/m-1 · 1 request · allowed for this conversion: Alpha, Gamma · left out at your answer: Beta",
    ],
    [
      draft({ proposed_by: "Desk AI", provider: "mcp", models: [], progress: { done: 0, planned: 0 } }),
      "Proposed by Desk AI (MCP) · 0 requests",
    ],
  ])("the facts of %# read %j", (d, want) => expect(factsLine(d)).toBe(want));
  it("names the draft's connection rather than its kind", () =>
    expect(factsLine(draft({ provider: "openai_compatible" }), "Stand-in server")).toBe("Written by Stand-in server/m-1 · 1 request"));

  it.each([
    [section({ op: "replace", target_title: "Soil" }), ["Updates “Soil”"]],
    [section({ op: "replace" }), ["Updates a note"]],
    [section({ target_note_id: "n1", target_title: "Mine" }), ["New note, beside your “Mine”"]],
    [section({ target_note_id: "n1" }), ["New note, beside your note"]],
    [section({ op: "replace", target_title: "Soil", replaces_your_edits: true, stale: true }), ["Updates “Soil”", "replaces your edits", "the note changed since: will not be applied"]],
  ])("the chips of %# are %j", (s, want) => expect(sectionChips(s)).toEqual(want));

  it.each([
    [null, "Proposal"],
    [draft({ title: "A".repeat(34) }), `Proposal: ${"A".repeat(34)}`],
    [draft({ title: "A".repeat(35) }), `Proposal: ${"A".repeat(33)}…`],
    [draft({ title: "Old", edited_title: "Renamed" }), "Proposal: Renamed"],
  ])("the tab of %# reads %j", (d, want) => expect(proposalTabTitle(d)).toBe(want));
});

describe("arranging a proposal's notes", () => {
  // a, b (with b1, b2 beneath), c
  const tree = [
    section({ id: "a" }),
    section({ id: "b" }),
    section({ id: "b1", parent_id: "b", depth: 1 }),
    section({ id: "b2", parent_id: "b", depth: 1 }),
    section({ id: "c" }),
    section({ id: "orphan", parent_id: "gone" }),
  ];
  it.each([
    ["a", "up", null],
    ["a", "indent", null],
    ["a", "outdent", null],
    ["a", "down", { parent: null, index: 1 }],
    ["c", "up", { parent: null, index: 1 }],
    ["c", "indent", { parent: "b", index: END_INDEX }],
    ["b1", "up", null],
    ["b2", "down", null],
    ["b2", "indent", { parent: "b1", index: END_INDEX }],
    ["b1", "outdent", { parent: null, index: 2 }],
    // A parent outside the draft counts as none: the last of the top level.
    ["orphan", "down", null],
    ["orphan", "outdent", null],
    ["orphan", "up", { parent: null, index: 2 }],
  ] as const)("%s %s goes to %j", (id, move, want) => expect(arrangeTarget(tree, id, move)).toEqual(want));
});

function recorder(over: Partial<ReviewCalls> = {}, reloaded: ConversionDraft = draft()) {
  const sent: Array<[string, ...unknown[]]> = [];
  const events: Array<[string, unknown]> = [];
  const toasts: string[] = [];
  const opened: string[] = [];
  const reply = draft();
  const rec =
    (name: string, answer: unknown = reply) =>
    async (...args: unknown[]) => {
      sent.push([name, ...args]);
      return answer as never;
    };
  const calls: ReviewCalls = {
    edit: rec("ai_conversion_draft_edit"),
    rename: rec("ai_conversion_draft_title"),
    approve: rec("ai_conversion_approve", "nb1"),
    get: rec("ai_conversion_get", reloaded),
    discard: rec("ai_conversion_discard", null),
    archive: rec("proposal_archive"),
    move: rec("proposal_move"),
    remove: rec("proposal_delete", null),
    ...over,
  };
  const r = createReview({
    calls,
    toastError: (t) => toasts.push(`error: ${t}`),
    toastInfo: (t) => toasts.push(t),
    sendWindowEvent: (name, detail) => events.push([name, detail]),
    openNotebook: (id) => opened.push(id),
  });
  return { r, sent, events, toasts, opened };
}

describe("what the review sends", () => {
  it.each([
    [{ kind: "leave-out", out: true }, { proposal_id: "s1", reset: false, included: false }],
    [{ kind: "leave-out", out: false }, { proposal_id: "s1", reset: false, included: true }],
    [{ kind: "save", title: "T", body: "B" }, { proposal_id: "s1", reset: false, title: "T", body: "B" }],
    [{ kind: "reset" }, { proposal_id: "s1", reset: true }],
    [{ kind: "accept", accept: true }, { proposal_id: "s1", reset: false, accept_replacement: true }],
    [{ kind: "accept", accept: false }, { proposal_id: "s1", reset: false, accept_replacement: false }],
  ] as const)("%j sends exactly one edit %j and tells the window", async (action, edit) => {
    const { r, sent, events } = recorder();
    expect(await r.editSection(draft(), "s1", action)).not.toBeNull();
    expect(sent).toEqual([["ai_conversion_draft_edit", edit]]);
    expect(events).toEqual([["qm:draft-edited", { conversionId: "g1", sectionId: "s1" }]]);
  });

  it("a refused edit is an error toast, tells no one and keeps the shown draft", async () => {
    const { r, events, toasts } = recorder({
      edit: async () => {
        throw { code: "invalid", message: "invalid input: this replaces a note you edited" };
      },
    });
    expect(await r.editSection(draft(), "s1", { kind: "leave-out", out: false })).toBeNull();
    expect(events).toEqual([]);
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatch(/^error: /);
  });

  it.each([
    ["an unchanged title", "Garden notes", undefined],
    ["the same title with blanks around it", "  Garden notes ", undefined],
    ["a new title, trimmed", "  Spring plan ", "Spring plan"],
    ["a field emptied to blanks", "   ", null],
  ])("leaving the title field with %s sends %j", async (_name, field, want) => {
    const { r, sent } = recorder();
    await r.rename(draft(), field);
    expect(sent).toEqual(want === undefined ? [] : [["ai_conversion_draft_title", "g1", want]]);
  });

  it("renaming compares with the shown (edited) title", async () => {
    const { r, sent } = recorder();
    await r.rename(draft({ edited_title: "Mine" }), "Mine");
    expect(sent).toEqual([]);
  });

  it.each([
    ["a new notebook", draft(), "completed", ["ai_conversion_approve"], "The notebook was created."],
    ["an update", draft({ updates: true }), "applied", ["ai_conversion_approve", "ai_conversion_get"], "The notebook was updated."],
    ["an update applied in part", draft({ updates: true }), "partly_applied", ["ai_conversion_approve", "ai_conversion_get"], "The notebook was updated, except sections whose notes changed meanwhile."],
  ])("approving %s says so and opens the notebook", async (_name, d, after, commands, text) => {
    const { r, sent, toasts, opened } = recorder({}, draft({ status: after }));
    expect(await r.approveDraft(d)).toBe(true);
    expect(sent.map((s) => s[0])).toEqual(commands);
    expect(toasts).toEqual([text]);
    expect(opened).toEqual(["nb1"]);
  });

  it("an update whose reload fails counts as fully applied", async () => {
    const { r, toasts } = recorder({
      get: async () => {
        throw new Error("gone");
      },
    });
    expect(await r.approveDraft(draft({ updates: true }))).toBe(true);
    expect(toasts).toEqual(["The notebook was updated."]);
  });

  it("a failed approval keeps the dialog open and opens nothing", async () => {
    const { r, toasts, opened } = recorder({
      approve: async () => {
        throw { code: "invalid", message: "invalid input: nothing to approve" };
      },
    });
    expect(await r.approveDraft(draft())).toBe(false);
    expect(opened).toEqual([]);
    expect(toasts).toEqual(["error: invalid input: nothing to approve"]);
  });

  it.each([
    ["a new notebook", draft(), "Saved as a notebook. It is under the Notebooks of its contexts: add it to Knowledge, or archive it, from there."],
    ["an update", draft({ updates: true }), "The notebook was updated."],
  ])("saving a proposal of %s approves, reloads and says so", async (_name, d, text) => {
    const { r, sent, toasts, opened } = recorder();
    expect(await r.saveProposal(d)).not.toBeNull();
    expect(sent.map((s) => s[0])).toEqual(["ai_conversion_approve", "ai_conversion_get"]);
    expect(toasts).toEqual([text]);
    expect(opened).toEqual([]);
  });

  it.each([
    ["archiving", (r: ReturnType<typeof recorder>["r"]) => r.archive(draft(), true), ["proposal_archive", "g1", true]],
    ["bringing back", (r: ReturnType<typeof recorder>["r"]) => r.archive(draft(), false), ["proposal_archive", "g1", false]],
    ["moving a note", (r: ReturnType<typeof recorder>["r"]) => r.move("s1", { parent: "s0", index: END_INDEX }), ["proposal_move", "s1", "s0", END_INDEX]],
    ["discarding", (r: ReturnType<typeof recorder>["r"]) => r.discardDraft(draft()), ["ai_conversion_discard", "g1"]],
    ["deleting", (r: ReturnType<typeof recorder>["r"]) => r.deleteProposal(draft()), ["proposal_delete", "g1"]],
  ] as const)("%s sends one command", async (_name, run, want) => {
    const rec = recorder();
    await run(rec.r);
    expect(rec.sent).toEqual([want]);
  });
});
