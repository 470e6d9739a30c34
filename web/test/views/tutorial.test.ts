import { describe, expect, it } from "vitest";
import { batchEvents } from "../../src/views/tutorial/batch";
import {
  createProgressStore,
  goToChapter,
  initialRecord,
  nextStep,
  positionOf,
  previousStep,
  progressPercent,
  readRecord,
  recordEvent,
  stepComplete,
  type ProgressRecord,
} from "../../src/views/tutorial/progress";
import { flatSteps, SCRIPT, type Chapter, type TutorialEvent } from "../../src/views/tutorial/script";
import { guideWidth, readGuideWidth } from "../../src/views/tutorial/width";
import type { ChangeEvent } from "../../src/shared/types";
import { MemoryStore, setStorageForTests } from "../../src/shared/storage";
import { OFFER_KEY, offerUnanswered } from "../../src/views/tutorial/offer";

const at = (chapter: string, step: string, more: Partial<ProgressRecord> = {}): ProgressRecord => ({ ...initialRecord(), chapter, step, ...more });
const feed = (rec: ProgressRecord, ...events: TutorialEvent[]) => events.reduce((r, e) => recordEvent(r, e), rec);
const doneAt = (rec: ProgressRecord) => rec.done[positionOf(rec).key] ?? [];

describe("the script", () => {
  it("has eleven chapters, unique step keys, and tasks whose `after` names an earlier task of the step", () => {
    expect(SCRIPT).toHaveLength(11);
    const keys = flatSteps().map((p) => p.key);
    expect(new Set(keys).size).toBe(keys.length);
    for (const { step, key } of flatSteps()) {
      const ids = (step.tasks ?? []).map((t) => t.id);
      expect(new Set(ids).size, key).toBe(ids.length);
      for (const [i, t] of (step.tasks ?? []).entries()) if (t.after) expect(ids.slice(0, i), `${key}.${t.id}`).toContain(t.after);
    }
  });
});

describe("reading the stored record", () => {
  const stored = (v: unknown) => JSON.stringify(v);
  const cases: Array<[string, string | null, Partial<ProgressRecord>]> = [
    ["nothing stored", null, { chapter: "welcome", step: "what" }],
    ["text that is not JSON", "{v:1", { chapter: "welcome", step: "what" }],
    ["another version", stored({ v: 2, chapter: "capture", step: "bar" }), { chapter: "welcome", step: "what" }],
    ["a chapter that is not a text", stored({ v: 1, chapter: 3, step: "bar" }), { chapter: "welcome", step: "what" }],
    ["a list instead of a record", stored([1]), { chapter: "welcome", step: "what" }],
    ["a known step", stored({ v: 1, chapter: "capture", step: "types" }), { chapter: "capture", step: "types" }],
    ["an unknown step of a known chapter", stored({ v: 1, chapter: "reader", step: "gone" }), { chapter: "reader", step: "move" }],
    ["an unknown chapter", stored({ v: 1, chapter: "nowhere", step: "x" }), { chapter: "welcome", step: "what" }],
    ["the removed chapter inbox", stored({ v: 1, chapter: "inbox", step: "triage", done: { "inbox.triage": ["a"] } }), { chapter: "settings", step: "tour", done: { "inbox.triage": ["a"] } }],
    ["flags stored as other than true", stored({ v: 1, chapter: "capture", step: "bar", finished: "true", collapsed: 1 }), { finished: false, collapsed: false }],
    ["flags stored as true", stored({ v: 1, chapter: "capture", step: "bar", finished: true, collapsed: true }), { finished: true, collapsed: true }],
    ["done and memo that are not objects", stored({ v: 1, chapter: "capture", step: "bar", done: ["x"], memo: "y" }), { done: {}, memo: {} }],
    ["a done entry that is not a list", stored({ v: 1, chapter: "capture", step: "bar", done: { "capture.bar": "saved", "reader.move": ["on", 7] } }), { done: { "reader.move": ["on"] } }],
  ];
  it.each(cases)("%s", (_what, raw, expected) => {
    expect(readRecord(raw)).toMatchObject(expected);
  });
});

describe("recording events", () => {
  it("a task waiting for another needs a later event than the one that completed it", () => {
    const mini: Chapter[] = [{ id: "c", title: "C", steps: [{ id: "s", title: "S", body: [], tasks: [
      { id: "a", label: "A", test: (e) => e.kind === "x" },
      { id: "b", label: "B", after: "a", test: (e) => e.kind === "x" },
    ] }] }];
    let rec = initialRecord(mini);
    rec = recordEvent(rec, { kind: "x" }, mini);
    expect(rec.done["c.s"]).toEqual(["a"]);
    rec = recordEvent(rec, { kind: "x" }, mini);
    expect(rec.done["c.s"]).toEqual(["a", "b"]);
  });

  it("the first chapters tick by what the user does, in order", () => {
    let rec = at("workspace", "contexts");
    rec = feed(rec, { kind: "now", view: "working", contextTitle: "Build a desktop app" });
    expect(doneAt(rec)).toEqual([]);
    rec = feed(rec, { kind: "switched", from: null, to: "c1", title: "Learn machine learning" }, { kind: "switched", from: "c1", to: "c2", title: "Build a desktop app" });
    expect(doneAt(rec)).toEqual(["look", "app"]);
    rec = feed(nextStep(rec), { kind: "inbox-captured" });
    expect(doneAt(rec)).toEqual([]);
    rec = feed(rec, { kind: "added", below: false });
    expect(stepComplete(rec, positionOf(rec).placed.step, positionOf(rec).key)).toBe(true);
  });

  it("remembered values: the dropped panel, the panel read first, the context left", () => {
    let rec = at("switch", "panels");
    rec = feed(rec, { kind: "panel", from: "p2", to: "p1" });
    expect(doneAt(rec)).toEqual([]);
    rec = feed(rec, { kind: "context-dropped", id: "p2" }, { kind: "panel", from: "p1", to: "p2" });
    expect(doneAt(rec)).toEqual(["dropped"]);
    expect(rec.memo["switch.panels"]).toEqual({ dropped: "p2" });
    rec = feed(rec, { kind: "panel", from: "p2", to: "p1" });
    expect(doneAt(rec)).toEqual(["dropped", "moved"]);

    let each = feed(at("switch", "each"), { kind: "focus-moved", panel: "p1" }, { kind: "focus-moved", panel: "p1" });
    expect(doneAt(each)).toEqual(["here"]);
    each = feed(each, { kind: "focus-moved", panel: "p2" });
    expect(doneAt(each)).toEqual(["here", "there"]);

    let ret = feed(at("switch", "return"), { kind: "switched", from: "app", to: "trip", title: "Plan a weekend trip" }, { kind: "switched", from: "trip", to: "ml", title: "Learn machine learning" });
    expect(doneAt(ret)).toEqual(["away"]);
    ret = feed(ret, { kind: "switched", from: "ml", to: "app", title: "Build a desktop app" });
    expect(doneAt(ret)).toEqual(["away", "back"]);
  });

  it("a completing event without the value to remember stores nothing for it", () => {
    const rec = feed(at("switch", "panels"), { kind: "context-dropped" });
    expect(doneAt(rec)).toEqual(["dropped"]);
    expect(rec.memo["switch.panels"]).toEqual({});
  });

  it("optional tasks do not hold a step back", () => {
    const own = at("prompts", "own");
    expect(stepComplete(own, positionOf(own).placed.step, "prompts.own")).toBe(true);
    const rec = feed(at("notebooks", "proposal"), { kind: "panel-opened", id: "x", type: "proposal" }, { kind: "notebook-saved" }, { kind: "now", view: "working", panels: ["context"] });
    expect(doneAt(rec)).toEqual(["opened", "saved", "closed"]);
    expect(stepComplete(rec, positionOf(rec).placed.step, "notebooks.proposal")).toBe(true);
  });

  it("filters tick by their settings, and clearing only after a question filter", () => {
    let rec = feed(at("filters", "try"), { kind: "filtered", filter: null });
    expect(doneAt(rec)).toEqual([]);
    rec = feed(rec, { kind: "filtered", filter: { questions: "open", actions: "completed" } }, { kind: "filtered", filter: { facts: true } }, { kind: "filtered", filter: null });
    expect(doneAt(rec)).toEqual(["questions", "completed", "marked", "cleared"]);
  });

  it("an event that ticks nothing leaves the very same record", () => {
    const rec = at("capture", "bar");
    expect(recordEvent(rec, { kind: "edited" })).toBe(rec);
  });
});

describe("moving through the script", () => {
  const last = flatSteps().at(-1)!;
  it("next crosses chapters, and on the last step finishes; a finished tutorial ignores events", () => {
    expect(nextStep(at("capture", "types"))).toMatchObject({ chapter: "reader", step: "move", finished: false });
    const done = nextStep(at(last.chapter.id, last.step.id));
    expect(done).toMatchObject({ chapter: "workflow", step: "summary", finished: true });
    const ex = nextStep(at("workflow", "exercise"));
    expect(ex).toMatchObject({ step: "summary", finished: false });
    const fin = { ...at("workflow", "exercise"), finished: true };
    expect(recordEvent(fin, { kind: "added", below: false })).toBe(fin);
  });

  it("previous unfinishes in place, never goes before the first step, and goes back a chapter", () => {
    expect(previousStep({ ...at("workflow", "summary"), finished: true })).toMatchObject({ chapter: "workflow", step: "summary", finished: false });
    expect(previousStep(initialRecord())).toMatchObject({ chapter: "welcome", step: "what" });
    expect(previousStep(at("reader", "move"))).toMatchObject({ chapter: "capture", step: "types" });
  });

  it("going to a chapter lands on its first step, unfinished; progress is the step's share", () => {
    expect(goToChapter({ ...at("workflow", "summary"), finished: true }, "switch")).toMatchObject({ chapter: "switch", step: "panels", finished: false });
    expect(progressPercent(initialRecord())).toBe(0);
    const total = flatSteps().length;
    expect(progressPercent(at("capture", "bar"))).toBe(Math.round((2 / total) * 100));
    expect(progressPercent({ ...at("capture", "bar"), finished: true })).toBe(100);
  });
});

describe("the progress store", () => {
  it("stores only changes, folding ticks the fold task, and a failed write is ignored", () => {
    const writes: string[] = [];
    let fail = false;
    const io = { read: () => JSON.stringify(at("switch", "panels")), write: (raw: string) => (fail ? undefined : void writes.push(raw)) };
    const p = createProgressStore(io);
    p.record({ kind: "edited" });
    expect(writes).toHaveLength(0);
    p.fold(true);
    const rec = p.store.getState().rec;
    expect(rec.collapsed).toBe(true);
    expect(rec.done["switch.panels"]).toEqual(["folded"]);
    expect(JSON.parse(writes.at(-1)!)).toEqual(rec);
    fail = true;
    p.next();
    expect(p.store.getState().rec.step).toBe("each");
  });
});

describe("the events of a change batch", () => {
  const ev = (entity: ChangeEvent["entity"], op: ChangeEvent["op"], id: string | null, more: Partial<ChangeEvent> = {}): ChangeEvent => ({
    entity,
    op,
    id,
    context_id: "c",
    parent_id: null,
    ...more,
  });
  const link = (a: string, b: string) => ev("link", "created", "l", { ends: [{ entity: a, id: "1", context_id: "c" }, { entity: b, id: "2", context_id: "c" }] });
  const kinds = (events: ChangeEvent[], deleted = new Set<string>()) => batchEvents(events, deleted).map((e) => (e.kind === "added" ? `added${e.below ? "-below" : ""}` : e.kind));

  const cases: Array<[string, ChangeEvent[], string[]]> = [
    ["an answer: its link and its new thought", [link("entry", "entry"), ev("entry", "created", "a")], ["answered"]],
    ["filing a capture into a thought", [link("capture", "entry"), ev("entry", "created", "a")], ["filed"]],
    ["filing a capture into a context", [link("context", "capture")], ["filed"]],
    ["a thought beneath another, and a top one", [ev("entry", "created", "a", { parent_id: "p" }), ev("entry", "created", "b")], ["added-below", "added"]],
    ["an edit alone", [ev("entry", "updated", "a"), ev("entry", "updated", "b")], ["edited"]],
    ["an edit beside a new thought", [ev("entry", "updated", "a"), ev("entry", "created", "b")], ["added"]],
    ["two deletions", [ev("entry", "deleted", "a"), ev("entry", "deleted", "b"), ev("entry", "updated", "c")], ["deleted"]],
    ["a capture, a checkpoint, a notebook", [ev("capture", "created", "k"), ev("checkpoint", "created", "h"), ev("exploration", "created", "n")], ["inbox-captured", "checkpoint", "notebook-saved"]],
    ["a link of other ends", [link("entry", "exploration")], []],
  ];
  it.each(cases)("%s", (_what, events, expected) => {
    expect(kinds(events)).toEqual(expected);
  });

  it("a deletion undone in the same batch counts as deleted; undone in a later batch, as restored once", () => {
    const deleted = new Set<string>();
    expect(kinds([ev("entry", "deleted", "a"), ev("entry", "updated", "a")], deleted)).toEqual(["deleted"]);
    expect(kinds([ev("entry", "updated", "a")], deleted)).toEqual(["restored"]);
    expect(kinds([ev("entry", "updated", "a")], deleted)).toEqual(["edited"]);
  });
});

describe("the guide's width", () => {
  it.each([
    [560, 1000, false, 560],
    [560, 1000, true, 344],
    [320, 900, true, 260],
    [300, 1600, true, 300],
  ])("stored %i in a %i px window (list shown: %s) shows %i", (stored, win, list, shown) => {
    expect(guideWidth(stored, win, list)).toBe(shown);
  });
  it("reads the stored width within its bounds, or the usual one", () => {
    expect([readGuideWidth(null), readGuideWidth("abc"), readGuideWidth("900"), readGuideWidth("100"), readGuideWidth("400")]).toEqual([320, 320, 560, 260, 400]);
  });
});

describe("the offer on a fresh vault", () => {
  it("waits for an answer only in storage that can be read", () => {
    try {
      setStorageForTests(new MemoryStore());
      expect(offerUnanswered()).toBe(true);
      setStorageForTests(new MemoryStore({ [OFFER_KEY]: "skipped" }));
      expect(offerUnanswered()).toBe(false);
      setStorageForTests(null);
      expect(offerUnanswered()).toBe(false);
    } finally {
      setStorageForTests(undefined);
    }
  });
});
