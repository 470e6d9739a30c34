import { describe, expect, it } from "vitest";
import { invalidationSet, mergeSummaries, type ApplyContext, type InvalidationSet } from "../src/main/invalidation";
import type { ChangeEvent, ContextSummary } from "../src/shared/types";

const ev = (entity: ChangeEvent["entity"], id: string | null, extra: Partial<ChangeEvent> = {}): ChangeEvent => ({
  entity,
  op: "updated",
  id,
  context_id: null,
  parent_id: null,
  ends: [],
  count: 1,
  ...extra,
});

// Context "open" is shown with thoughts t1 (linked to t9 and to context "other") and t2 loaded;
// "kid" is its child; its head mentions context "mentioned".
function ctx(over: Partial<ApplyContext> = {}): ApplyContext {
  const loaded = new Set(["t1", "t2"]);
  const links: Record<string, string[]> = { t9: ["t1"], other: ["t1"], open: ["t2"] };
  return {
    openId: "open",
    hasEntry: (id) => loaded.has(id),
    linkedEntries: (id) => links[id] ?? [],
    headMentions: (id) => id === "mentioned",
    childrenOf: (id) => (id === "open" ? ["kid"] : []),
    filtered: false,
    ...over,
  };
}

type Want = Partial<{ [K in keyof InvalidationSet]: InvalidationSet[K] extends Set<string> ? string[] : boolean }>;

// Only the fields a case names are checked against; everything else must be unset.
function flat(s: InvalidationSet): Want {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(s)) {
    if (v instanceof Set) {
      if (v.size) out[k] = [...v].sort();
    } else if (v) out[k] = v;
  }
  return out as Want;
}

const cases: Array<[string, ChangeEvent[], Want, Partial<ApplyContext>?]> = [
  ["overflow alone means a full reload", [ev("context", "x")], { full: true }],
  ["a context event with a null id: whole list and the head", [ev("context", null)], { allSummaries: true, head: true, knowledge: true, archive: true }],
  ["a context event with a null id and nothing open", [ev("context", null)], { allSummaries: true, knowledge: true, archive: true }, { openId: null }],
  ["the open context changed", [ev("context", "open")], { summaries: ["kid", "open"], head: true, threads: ["t2"], knowledge: true, archive: true }],
  ["a child of the open context changed", [ev("context", "kid", { parent_id: "open" })], { summaries: ["kid"], head: true, knowledge: true, archive: true }],
  ["a context the head mentions", [ev("context", "mentioned")], { summaries: ["mentioned"], head: true, knowledge: true, archive: true }],
  ["a linked context changed", [ev("context", "other")], { summaries: ["other"], threads: ["t1"], knowledge: true, archive: true }],
  ["a deleted context is forgotten", [ev("context", "gone", { op: "deleted" })], { summaries: ["gone"], forget: ["gone"], knowledge: true, archive: true }],
  ["a thought of the open context", [ev("entry", "t3", { context_id: "open" })], { summaries: ["open"], threads: ["t3"], head: true, knowledge: true }],
  ["a loaded thought with a loaded parent and a link", [ev("entry", "t9", { context_id: "open", parent_id: "t2" })], { summaries: ["open"], threads: ["t1", "t2", "t9"], head: true, knowledge: true }],
  ["a thought elsewhere only touches that context's row", [ev("entry", "z", { context_id: "far" })], { summaries: ["far"], knowledge: true }],
  ["a filtered window reloads for its own thoughts", [ev("entry", "t3", { context_id: "open" })], { summaries: ["open"], threads: ["t3"], head: true, reloadWindow: true, knowledge: true }, { filtered: true }],
  ["many thoughts of the open context", [ev("entry", null, { context_id: "open" })], { summaries: ["open"], reloadWindow: true, head: true, knowledge: true }],
  ["many thoughts elsewhere", [ev("entry", null, { context_id: "far" })], { summaries: ["far"], knowledge: true }],
  ["a reference of the open context", [ev("ref", "r", { context_id: "open" })], { summaries: ["open"], head: true }],
  ["a checkpoint without context while one is open", [ev("checkpoint", "k")], { head: true }],
  ["a checkpoint elsewhere", [ev("checkpoint", "k", { context_id: "far" })], { summaries: ["far"] }],
  [
    "a link between the open context and a loaded thought",
    [ev("link", "l", { ends: [{ entity: "context", id: "open", context_id: null }, { entity: "entry", id: "t1", context_id: "open" }] })],
    { head: true, threads: ["t1", "t2"] },
  ],
  ["a link far away", [ev("link", "l", { ends: [{ entity: "entry", id: "q", context_id: "far" }] })], {}],
  ["a link without ends", [ev("link", null)], { head: true, reloadWindow: true }],
  ["typing in a notebook note makes nothing stale", [ev("exploration_note", "n")], {}],
  ["a new notebook note", [ev("exploration_note", "n", { op: "created" })], { knowledge: true }],
  [
    "a notebook linked to a thought of the open context",
    [ev("exploration_link", "x", { ends: [{ entity: "entry", id: "t5", context_id: "open" }] })],
    { knowledge: true, threads: ["t5"], head: true },
  ],
  ["many notebooks changed", [ev("exploration", null)], { knowledge: true, head: true, reloadWindow: true }],
  ["a folder", [ev("folder", "f")], { folders: true, archive: true }],
  ["a capture", [ev("capture", "c")], { inbox: true, archive: true }],
  ["a generation", [ev("generation", "g")], { knowledge: true }],
  ["AI policies and grants", [ev("ai_policy", "p"), ev("ai_grant", "g")], {}],
];

describe("invalidation rules", () => {
  it.each(cases)("%s", (name, events, want, over) => {
    const overflow = name.startsWith("overflow");
    expect(flat(invalidationSet(events, overflow, ctx(over)))).toEqual(want);
  });
});

const row = (id: string, last: number, title = id): ContextSummary => ({ id, last_active_at: last, title }) as ContextSummary;

describe("merging summaries", () => {
  const list = [row("a", 30), row("b", 20), row("c", 10)];
  it.each<[string, string[], ContextSummary[], string[] | "same"]>([
    ["unchanged rows keep the same list object", ["a", "b"], [row("a", 30), row("b", 20)], "same"],
    ["a changed title replaces the row in place", ["b"], [row("b", 20, "B")], ["a", "b", "c"]],
    ["a newer activity re-sorts", ["c"], [row("c", 99)], ["c", "a", "b"]],
    ["a row that did not come back is removed", ["b"], [], ["a", "c"]],
    ["a new row is appended and sorted in", ["n"], [row("n", 25)], ["a", "n", "b", "c"]],
    ["rows not asked for stay as they are", [], [row("a", 1)], "same"],
  ])("%s", (_n, asked, fresh, want) => {
    const out = mergeSummaries(list, new Set(asked), fresh);
    if (want === "same") expect(out).toBe(list);
    else expect(out.map((c) => c.id)).toEqual(want);
  });
});
