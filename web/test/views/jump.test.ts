import { describe, expect, it } from "vitest";
import {
  ancestorsIn,
  centredTop,
  clearJump,
  goToThought,
  jumps,
  jumpStep,
  requestJump,
  type GoToDeps,
  type JumpRequest,
  type StreamAtJump,
  type ThoughtSummary,
} from "../../src/views/stream/jump";
import type { Entry, LinkView, ThreadsReply } from "../../src/views/stream/types";

const entry = (id: string, parent_id: string | null, created_at = 1000): Entry =>
  ({ id, parent_id, created_at, context_id: "c1", kind: "thought", body: id }) as Entry;

// root ← a ← b ← target, with a sibling beside a that must stay closed.
const thread: ThreadsReply = {
  threads: [{ root_id: "root", entries: [entry("root", null, 1700000000000), entry("a", "root"), entry("side", "root"), entry("b", "a"), entry("target", "b")] }],
  links: [],
};

const summary = (over: Partial<ThoughtSummary> = {}): ThoughtSummary => ({
  id: "target",
  context_id: "c1",
  context_title: "Garden plans",
  context_archived: false,
  context_deleted: false,
  deleted: false,
  ...over,
});

function fake(reply: ThreadsReply | Error, panel = "p7") {
  const log: string[] = [];
  const deps: GoToDeps = {
    threads: async (ids) => {
      log.push(`threads ${ids.join(",")}`);
      if (reply instanceof Error) throw reply;
      return reply;
    },
    openBranches: (ids) => log.push(`open ${ids.join(",")}`),
    showWorking: () => log.push("working"),
    showContext: (id) => (log.push(`show ${id}`), panel),
    request: (r) => log.push(`jump ${r.contextId} ${r.entryId} ${r.cursor} ${r.panel}`),
    toastInfo: (t) => log.push(`info ${t}`),
    toastError: (t) => log.push(`error ${t}`),
  };
  return { deps, log };
}

describe("going to a thought", () => {
  it("opens the branches above it, shows the Working view, focuses its panel and asks that panel's stream for it", async () => {
    const { deps, log } = fake(thread);
    await goToThought(deps, summary());
    expect(log).toEqual(["threads target", "open b,a,root", "working", "show c1", "jump c1 target 1700000000000:root p7"]);
  });

  it("opens the branches above an answer's question, through the thread's links", async () => {
    const reply: ThreadsReply = {
      threads: [{ root_id: "root", entries: [entry("root", null, 5), entry("q", "root"), entry("ans", null)] }],
      links: [{ link: { from_type: "entry", from_id: "ans", to_type: "entry", to_id: "q", relation: "answers" } } as LinkView],
    };
    const { deps, log } = fake(reply);
    await goToThought(deps, summary({ id: "ans" }));
    expect(log).toEqual(["threads ans", "open root", "working", "show c1", "jump c1 ans 5:root p7"]);
  });

  it("asks for a root thought without opening any branch", async () => {
    const { deps, log } = fake(thread);
    await goToThought(deps, summary({ id: "root" }));
    expect(log).toEqual(["threads root", "working", "show c1", "jump c1 root 1700000000000:root p7"]);
  });

  it.each<[string, Partial<ThoughtSummary>, string]>([
    ["a deleted thought", { deleted: true }, "That thought was deleted. Restore it from Recently deleted (in Settings) to see it in its context."],
    ["a thought of a deleted context", { context_deleted: true, context_archived: true }, "That thought was deleted. Restore it from Recently deleted (in Settings) to see it in its context."],
    ["a thought in the Archive", { context_archived: true }, "That thought is in “Garden plans”, which is in the Archive. Restore the context to see it there."],
  ])("stops with a toast for %s, before asking the program", async (_n, over, text) => {
    const { deps, log } = fake(thread);
    await goToThought(deps, summary(over));
    expect(log).toEqual([`info ${text}`]);
  });

  it.each<[string, ThreadsReply]>([
    ["no thread comes back", { threads: [], links: [] }],
    ["the thread lacks its root", { threads: [{ root_id: "root", entries: [entry("target", "b")] }], links: [] }],
  ])("goes nowhere when %s", async (_n, reply) => {
    const { deps, log } = fake(reply);
    await goToThought(deps, summary());
    expect(log).toEqual(["threads target"]);
  });

  it("reports a failed read and goes nowhere", async () => {
    const { deps, log } = fake(Object.assign(new Error("x"), { code: "io", message: "The vault could not be read." }));
    await goToThought(deps, summary());
    expect(log).toHaveLength(2);
    expect(log[1]).toMatch(/^error /);
  });

  const answers = (from: string, to: string) => ({ link: { from_type: "entry", from_id: from, to_type: "entry", to_id: to, relation: "answers" } }) as LinkView;
  it.each<[string, Entry[], LinkView[], string, string[]]>([
    ["a loop of parents ends", [entry("x", "y"), entry("y", "x")], [], "x", ["y"]],
    ["a parent outside the thread is still opened", [entry("x", "elsewhere")], [], "x", ["elsewhere"]],
    ["a thought not in the thread has nothing above it", [], [], "x", []],
    // root ← q (a question) ⇠ ans (its answer) ← under: the question shows its answers closed.
    ["a thought beneath an answer opens the answer and the question's parents", [entry("root", null), entry("q", "root"), entry("ans", null), entry("under", "ans")], [answers("ans", "q")], "under", ["ans", "root"]],
    ["a loop through an answer ends", [entry("a", null), entry("b", "a")], [answers("a", "b")], "b", ["a"]],
  ])("walks up: %s", (_n, entries, links, id, above) => expect(ancestorsIn(entries, links, id)).toEqual(above));
});

describe("the one jump request", () => {
  it("is replaced by a newer one, and clearing an older one leaves the newer", () => {
    const first = requestJump({ contextId: "c1", entryId: "e1", cursor: "1:e1", panel: "p1" });
    const second = requestJump({ contextId: "c1", entryId: "e1", cursor: "1:e1", panel: "p1" });
    expect(second.n).toBeGreaterThan(first.n);
    clearJump(first.n);
    expect(jumps.getState().request).toBe(second);
    clearJump(second.n);
    expect(jumps.getState().request).toBeNull();
  });
});

describe("a stream serving a jump request", () => {
  const r: JumpRequest = { contextId: "c1", entryId: "e1", cursor: "1:e1", n: 4, panel: "p1" };
  const at: StreamAtJump = { contextId: "c1", panel: "p1", filtered: false, ready: true, drawn: false, reloadedFor: null };
  it.each<[string, JumpRequest | null, Partial<StreamAtJump>, string]>([
    ["no request", null, {}, "none"],
    ["a request for another context", { ...r, contextId: "c2" }, {}, "none"],
    ["a request for the same context in another panel", { ...r, panel: "p2" }, {}, "none"],
    ["a filtered stream waits for the filter to go", r, { filtered: true, drawn: true }, "wait"],
    ["a loading stream waits", r, { ready: false, drawn: true }, "wait"],
    ["a drawn thought is shown", r, { drawn: true }, "show"],
    ["a thought not drawn reloads the window around it", r, {}, "reload"],
    ["but only once per request", r, { reloadedFor: 4 }, "wait"],
    ["a thought that appears after the reload is shown", r, { reloadedFor: 4, drawn: true }, "show"],
    ["a newer request reloads again", { ...r, n: 5 }, { reloadedFor: 4 }, "reload"],
  ])("%s", (_n, req, over, step) => expect(jumpStep(req, { ...at, ...over })).toBe(step));

  it("puts the thought's middle at the box's middle, never above the top", () => {
    // Box at 100..500 (400 high), scrolled 1000; the thought 40 high at 700 on screen.
    expect(centredTop(1000, 100, 400, 700, 40)).toBe(1000 + 600 - 180);
    expect(centredTop(0, 100, 400, 120, 40)).toBe(0);
    // Taller than the box: its start stays below the 30 px the day's header covers.
    expect(centredTop(1000, 100, 400, 700, 900, 30)).toBe(1000 + 600 - 30);
  });
});
