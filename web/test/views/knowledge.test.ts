import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../../src/shared/command-error";
import { createKnowledge, noticeFor, NOT_INDEXED_HINT, type KnowledgeHit, type KnowledgeState } from "../../src/views/knowledge/knowledge";

const state = (model: Partial<KnowledgeState["model"]>, index: Partial<KnowledgeState["index"]>): KnowledgeState => ({
  model: { state: "ready", downloaded: 0, total: 133698555, error: null, ...model },
  index: { ready: true, sections: 10, indexed: 10, pending: 0, ...index },
});

describe("the Knowledge notice", () => {
  it.each([
    { s: state({ state: "downloading", downloaded: 66849278, total: 133698555 }, {}), text: "Adding the search model… 50% of 134 MB" },
    { s: state({ state: "downloading", downloaded: 5, total: 0 }, {}), text: "Adding the search model… 0% of 0 MB" },
    { s: state({ state: "downloading", downloaded: 200, total: 100 }, {}), text: "Adding the search model… 100% of 0 MB" },
    { s: state({ state: "failed", error: "config.json is not the file that was expected, so it was not kept" }, {}), text: "config.json is not the file that was expected, so it was not kept", action: "retry" },
    { s: state({ state: "failed" }, {}), text: "The search model could not be added.", action: "retry" },
    {
      s: state({ state: "missing" }, { ready: false, pending: 3 }),
      text: "Searching by words only. Add the search model (a one-time 134 MB download) to find sections by meaning too.",
      action: "download",
    },
    { s: state({}, { ready: false }), text: "Searching by words only. Add the search model (a one-time 134 MB download) to find sections by meaning too.", action: "download" },
    { s: state({}, { sections: 12, indexed: 5, pending: 7 }), text: "Indexing your notebooks for search by meaning: 5 of 12 sections" },
    { s: state({}, { sections: 0, indexed: 0 }), text: "No sections with text in Knowledge to search yet.", hint: NOT_INDEXED_HINT },
    { s: state({}, { sections: 1, indexed: 1 }), text: "1 section with text indexed", action: "rebuild", hint: NOT_INDEXED_HINT },
    { s: state({}, {}), text: "10 sections with text indexed", action: "rebuild", hint: NOT_INDEXED_HINT },
  ])("$text", ({ s, text, action, hint }) => {
    expect(noticeFor(s)).toEqual({ text, ...(action ? { action } : {}), ...(hint ? { hint } : {}) });
  });
});

function setUp(states: KnowledgeState[]) {
  const calls: string[] = [];
  const events: string[] = [];
  const toasts: string[] = [];
  let i = 0;
  let failDownload: CommandError | null = null;
  const k = createKnowledge({
    api: {
      state: async () => (calls.push("state"), states[Math.min(i++, states.length - 1)]),
      search: async (q, limit) => (calls.push(`search:${q}:${limit}`), { hits: q === "none" ? [] : [{ notebook_id: "nb" } as KnowledgeHit], semantic: false, pending: 0 }),
      notebooks: async () => (calls.push("list"), []),
      download: async () => {
        calls.push("download");
        if (failDownload) throw failDownload;
      },
      rebuild: async () => calls.push("rebuild"),
    },
    toastError: (t) => toasts.push(t),
    sendWindowEvent: (n) => events.push(n),
  });
  return { k, calls, events, toasts, failNext: (e: CommandError) => void (failDownload = e) };
}

describe("the Knowledge view's state", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reads the state every 1.5 s while the model downloads and stops once nothing is under way", async () => {
    const t = setUp([
      state({ state: "downloading", downloaded: 1 }, {}),
      state({ state: "downloading", downloaded: 2 }, {}),
      state({ state: "ready" }, { pending: 0 }),
    ]);
    t.k.show();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.calls.filter((c) => c === "state")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1499);
    expect(t.calls.filter((c) => c === "state")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.k.store.getState().state?.model.downloaded).toBe(2);
    await vi.advanceTimersByTimeAsync(1500);
    await vi.advanceTimersByTimeAsync(6000);
    expect(t.calls.filter((c) => c === "state")).toHaveLength(3);
  });

  it("a finished download goes on being read while the model loads, without offering the download again", async () => {
    const t = setUp([
      state({ state: "downloading", downloaded: 1 }, { ready: false }),
      state({ state: "missing" }, { ready: false }),
      state({ state: "missing" }, { ready: false }),
      state({ state: "ready" }, { ready: true, pending: 0 }),
    ]);
    t.k.show();
    await vi.advanceTimersByTimeAsync(1500);
    const s = t.k.store.getState();
    expect(s.loadingModel).toBe(true);
    expect(noticeFor(s.state!, s.loadingModel)).toEqual({ text: "Adding the search model… 100% of 134 MB" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.k.store.getState().state?.model.state).toBe("ready");
    expect(t.k.store.getState().loadingModel).toBe(false);
    await vi.advanceTimersByTimeAsync(6000);
    expect(t.calls.filter((c) => c === "state")).toHaveLength(4);
  });

  it("after a download, a state that stays missing is read a bounded number of times and then offers the download", async () => {
    // Every file already in place: the download ends before the state is read again.
    const t = setUp([state({ state: "missing" }, { ready: false })]);
    t.k.show();
    await vi.advanceTimersByTimeAsync(0);
    await t.k.download();
    expect(t.k.store.getState().loadingModel).toBe(true);
    await vi.advanceTimersByTimeAsync(1500 * 60);
    const reads = t.calls.filter((c) => c === "state").length;
    expect(reads).toBe(2 + 40);
    const s = t.k.store.getState();
    expect(s.loadingModel).toBe(false);
    expect(noticeFor(s.state!, s.loadingModel).action).toBe("download");
  });

  it("stops polling when the view is left", async () => {
    const t = setUp([state({}, { sections: 9, indexed: 1, pending: 8 })]);
    t.k.show();
    await vi.advanceTimersByTimeAsync(1500);
    t.k.hide();
    await vi.advanceTimersByTimeAsync(6000);
    expect(t.calls.filter((c) => c === "state")).toHaveLength(2);
  });

  it("searches 120 ms after the last change, and again each time the indexed count grows", async () => {
    const t = setUp([state({}, { sections: 9, indexed: 3, pending: 6 }), state({}, { sections: 9, indexed: 6, pending: 3 }), state({}, { sections: 9, indexed: 9, pending: 0 })]);
    t.k.show();
    await vi.advanceTimersByTimeAsync(0);
    t.k.setQuery("r");
    await vi.advanceTimersByTimeAsync(60);
    t.k.setQuery("  roses ");
    expect(t.k.store.getState().reply).toBeNull();
    await vi.advanceTimersByTimeAsync(119);
    expect(t.calls.filter((c) => c.startsWith("search"))).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.calls.filter((c) => c.startsWith("search"))).toEqual(["search:roses:12"]);
    expect(t.events).toEqual(["qm:knowledge-searched"]);
    await vi.advanceTimersByTimeAsync(1500 + 120);
    await vi.advanceTimersByTimeAsync(1500 + 120);
    expect(t.calls.filter((c) => c.startsWith("search"))).toHaveLength(3);
    // Nothing moves any more: no more searches.
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.calls.filter((c) => c.startsWith("search"))).toHaveLength(3);
  });

  it("a blank text clears the results and cancels a pending search; a search with no hits sends no event", async () => {
    const t = setUp([state({}, {})]);
    t.k.show();
    t.k.setQuery("roses");
    t.k.setQuery("   ");
    await vi.advanceTimersByTimeAsync(500);
    expect(t.calls.filter((c) => c.startsWith("search"))).toEqual([]);
    expect(t.k.store.getState().reply).toBeNull();
    t.k.setQuery("none");
    await vi.advanceTimersByTimeAsync(120);
    expect(t.k.store.getState().reply?.hits).toEqual([]);
    expect(t.events).toEqual([]);
  });

  it("a failed button is an error toast, and the state is read again either way", async () => {
    const t = setUp([state({ state: "missing" }, { ready: false })]);
    t.failNext(new CommandError("io", "io error: no network"));
    await t.k.download();
    expect(t.toasts).toEqual(["io error: no network"]);
    expect(t.calls).toEqual(["download", "state"]);
  });
});
