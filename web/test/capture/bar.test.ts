import { beforeEach, describe, expect, it, vi } from "vitest";
import { createCaptureBar, DESTINATION_KEY, NOTE_SEARCH_DELAY_MS, type RecorderPort } from "../../src/capture/bar";
import { followList, pickerRows, switchRows, titleRank } from "../../src/capture/lists";
import { CommandError } from "../../src/shared/command-error";
import { CAPTURE_DRAFT_KEY } from "../../src/shared/helpers/marks";
import { MemoryStore, setStorageForTests } from "../../src/shared/storage";
import type { Api } from "../../src/shared/api";
import type { ContextSummary } from "../../src/shared/types";
import type { HeldRecording } from "../../src/capture/recorder";

const ctx = (id: string, title: string, extra: Partial<ContextSummary> = {}): ContextSummary =>
  ({ id, title, finished: null, last_active_at: 0, last_checkpoint_note: null, parent_id: null, ...extra }) as ContextSummary;

describe("title ranking", () => {
  it.each([
    ["Planning", "", 0],
    ["Planning", "planning", 0],
    ["Planning", "plan", 1],
    ["Trip planning", "plan", 2],
    ["Trip-planning", "plan", 2],
    ["Explanation", "plan", 3],
    ["Über planung", "plan", 2],
    ["Notes", "plan", null],
  ])("%s for %j ranks %s", (title, q, rank) => {
    expect(titleRank(title, q)).toBe(rank);
  });
});

describe("switch list", () => {
  const list = [ctx("a", "Alpha"), ctx("b", "Beta plan"), ctx("c", "Planning", { finished: "completed" }), ctx("d", "Plan")];
  it("ranks matches, puts the active context last and offers a new row unless a title equals the text", () => {
    const rows = switchRows(list, "d", "plan", []);
    expect(rows.map((r) => (r.kind === "context" ? r.context.id : r.kind))).toEqual(["c", "b", "d"]);
    expect(switchRows(list, null, "PLAN ", []).some((r) => r.kind === "new")).toBe(false);
    expect(switchRows(list, null, "plans", []).at(-1)).toEqual({ kind: "new", title: "plans" });
  });
  it("adds at most three note rows from contexts not already listed", () => {
    const hit = (id: string, c: string) => ({ id, context_id: c, context_title: c.toUpperCase(), snippet: "x", entity_type: "entry" }) as never;
    const rows = switchRows(list, null, "alpha", [hit("1", "a"), hit("2", "b"), hit("3", "b"), hit("4", "c"), hit("5", "d"), hit("6", "e")]);
    expect(rows.filter((r) => r.kind === "note").map((r) => (r.kind === "note" ? r.contextId : ""))).toEqual(["b", "c", "d"]);
  });
  it("picker leaves out finished contexts, orders active and open first and tags them", () => {
    const rows = pickerRows(list, "b", ["d"], "");
    expect(rows.map((r) => [r.context.id, r.tag])).toEqual([
      ["b", "working in"],
      ["d", "open"],
      ["a", null],
    ]);
  });
  it("a chosen destination follows the list", () => {
    expect(followList({ id: "x", title: "X" }, list)).toBeNull();
    expect(followList({ id: "a", title: "Old" }, list)).toEqual({ id: "a", title: "Alpha" });
    expect(followList({ id: "x", title: "X" }, [])).toEqual({ id: "x", title: "X" });
  });
});

function fakeRecorder(held: HeldRecording | null = null) {
  const r = {
    busy: false,
    held,
    start: vi.fn(),
    stop: vi.fn(),
    cancel: vi.fn(() => void (r.held = null)),
    take: vi.fn(() => {
      const h = r.held;
      r.held = null;
      return h;
    }),
  };
  return r satisfies RecorderPort;
}

function setup(opts: { contexts?: ContextSummary[]; held?: HeldRecording | null } = {}) {
  const contexts = opts.contexts ?? [ctx("a", "Alpha"), ctx("b", "Beta")];
  const timers: Array<() => void> = [];
  const api = {
    context: {
      list: vi.fn(async () => contexts),
      switch: vi.fn(async (id: string) => ({ id, title: contexts.find((c) => c.id === id)?.title })),
      createAndSwitch: vi.fn(async (t: string) => ({ id: "n", title: t })),
    },
    entry: { add: vi.fn(async () => ({})) },
    capture: { create: vi.fn(async () => ({})) },
    checkpoint: { create: vi.fn(async () => ({})) },
    search: vi.fn(async () => ({ entries: [] })),
    blob: { put: vi.fn(async () => ({ sha256: "s", size: 3 })) },
    ref: { attachBlob: vi.fn(async () => ({})) },
    ui: { hideCapture: vi.fn(async () => null) },
  };
  const recorder = fakeRecorder(opts.held ?? null);
  const bar = createCaptureBar({
    api: api as unknown as Api,
    recorder,
    switchKey: "Ctrl+K",
    setTimer: (f) => timers.push(f),
    clearTimer: () => undefined,
    bytesOf: async () => new Uint8Array([1, 2, 3]),
  });
  const type = (s: string) => {
    for (const ch of s) bar.typed(bar.store.getState().draft.text + ch);
  };
  return { api, bar, recorder, timers, type };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("capturing", () => {
  let storage: MemoryStore;
  beforeEach(() => {
    storage = new MemoryStore();
    setStorageForTests(storage);
  });
  const active = { mode: "capture", active_context_id: "a", active_context_title: "Alpha" };

  it("«? why» goes to the destination as a question; Ctrl+Enter sends the prefixed text to the Inbox", async () => {
    const t = setup();
    t.bar.shown(active);
    t.type("? why");
    expect(t.bar.store.getState().draft).toEqual({ text: "why", mark: "question" });
    expect(storage.getItem(CAPTURE_DRAFT_KEY)).toContain('"mark":"question"');
    t.bar.enter(false);
    expect(t.bar.store.getState().draft.text).toBe("");
    await flush();
    expect(t.api.entry.add).toHaveBeenCalledWith({ context_id: "a", kind: "question", body: "why" });
    expect(t.bar.store.getState().notice).toEqual({ where: "Saved to Alpha", snippet: "why" });
    expect(storage.getItem(CAPTURE_DRAFT_KEY)).toBeNull();

    t.type("? why");
    t.bar.enter(true);
    await flush();
    expect(t.api.capture.create).toHaveBeenCalledWith({ text: "? why", source: "hotkey" });
    expect(t.bar.store.getState().notice?.where).toBe("Saved to Inbox");
  });

  it("a held recording with no text and an active context goes to the Inbox to be filed", async () => {
    const held = { data: new Blob([new Uint8Array([1])]), ms: 1234.6, type: "audio/webm", url: "blob:x" };
    const t = setup({ held });
    t.bar.shown(active);
    t.bar.enter(false);
    await flush();
    await flush();
    expect(t.api.capture.create).toHaveBeenCalledWith({ text: "", source: "hotkey", audio_sha256: "s", audio_mime: "audio/webm", audio_ms: 1235 });
    expect(t.bar.store.getState().notice).toEqual({ where: "Saved to Inbox (add its text to file it)", snippet: "Voice note" });
    expect(t.recorder.held).toBeNull();
  });

  it("a held recording with text goes to the target during the active context", async () => {
    const held = { data: new Blob([new Uint8Array([1])]), ms: 10, type: "audio/ogg", url: "blob:x" };
    const t = setup({ held });
    t.bar.shown(active);
    t.type("said");
    t.bar.enter(false);
    await flush();
    await flush();
    expect(t.api.capture.create).toHaveBeenCalledWith(
      expect.objectContaining({ text: "said", context_id: "a", kind: "thought", during_context_id: "a", audio_ms: 10 }),
    );
  });

  it("a failed capture gives the text and mark back, with what was typed meanwhile", async () => {
    const t = setup();
    t.api.entry.add.mockImplementationOnce(async () => {
      t.bar.typed("more");
      throw new CommandError("invalid", "Nope");
    });
    t.bar.shown(active);
    t.type("; idea");
    t.bar.enter(false);
    await flush();
    await flush();
    const s = t.bar.store.getState();
    expect(s.draft).toEqual({ text: "idea\nmore", mark: "insight" });
    expect(s.status).toEqual({ kind: "error", message: "Nope" });
    expect(storage.getItem(CAPTURE_DRAFT_KEY)).toContain("idea\\nmore");
  });

  it("a blank capture sends nothing", async () => {
    const t = setup();
    t.bar.shown(active);
    t.type("   ");
    t.bar.enter(false);
    await flush();
    expect(t.api.entry.add).not.toHaveBeenCalled();
    expect(t.api.capture.create).not.toHaveBeenCalled();
  });

  it("a stored destination whose context is gone is dropped when the list arrives", async () => {
    storage.setItem(CAPTURE_DRAFT_KEY, JSON.stringify({ qm: 1, text: "draft", mark: null }));
    storage.setItem(DESTINATION_KEY, JSON.stringify({ id: "gone", title: "Gone" }));
    const t = setup();
    t.bar.shown(active);
    expect(t.bar.store.getState().chosen).toEqual({ id: "gone", title: "Gone" });
    await flush();
    expect(t.bar.store.getState().chosen).toBeNull();
    expect(storage.getItem(DESTINATION_KEY)).toBeNull();
    expect(t.bar.destination()).toEqual({ id: "a", title: "Alpha" });
  });

  it("picking another context stores it while a draft exists; picking the default clears it", async () => {
    const t = setup();
    t.bar.shown(active);
    await flush();
    t.type("x");
    t.bar.openPicker();
    t.bar.pick("b");
    expect(JSON.parse(storage.getItem(DESTINATION_KEY)!)).toEqual({ id: "b", title: "Beta" });
    t.bar.pick("a");
    expect(t.bar.store.getState().chosen).toBeNull();
    expect(storage.getItem(DESTINATION_KEY)).toBeNull();
  });
});

describe("the other modes", () => {
  beforeEach(() => setStorageForTests(new MemoryStore()));

  it("searches notes only from two characters, 120 ms after the last key", async () => {
    const t = setup();
    t.bar.shown({ mode: "switch" });
    t.type("p");
    expect(t.timers).toHaveLength(0);
    t.type("l");
    expect(t.timers).toHaveLength(1);
    expect(NOTE_SEARCH_DELAY_MS).toBe(120);
    t.timers[0]!();
    expect(t.api.search).toHaveBeenCalledWith("pl", 4);
  });

  it("Enter on the new row creates and switches, then hides", async () => {
    const t = setup();
    t.bar.shown({ mode: "switch" });
    await flush();
    t.type("Fresh");
    t.bar.enter(false);
    await flush();
    expect(t.api.context.createAndSwitch).toHaveBeenCalledWith("Fresh");
    expect(t.bar.store.getState().status).toEqual({ kind: "saved", message: "Switched to Fresh" });
    t.timers.at(-1)!();
    expect(t.api.ui.hideCapture).toHaveBeenCalled();
  });

  it("new mode starts a context from the name", async () => {
    const t = setup();
    t.bar.shown({ mode: "new" });
    t.bar.enter(false);
    expect(t.api.context.createAndSwitch).not.toHaveBeenCalled();
    t.type("  First  ");
    t.bar.enter(false);
    await flush();
    expect(t.api.context.createAndSwitch).toHaveBeenCalledWith("First");
    expect(t.bar.store.getState().status).toEqual({ kind: "saved", message: "Started First" });
  });

  it("checkpoint mode without an active context shows the error and makes no call", async () => {
    const t = setup();
    t.bar.shown({ mode: "checkpoint" });
    t.bar.enter(false);
    expect(t.api.checkpoint.create).not.toHaveBeenCalled();
    expect(t.bar.store.getState().status).toEqual({
      kind: "error",
      message: "No active context to checkpoint. Switch to one first (Ctrl+K).",
    });
    t.bar.shown({ mode: "checkpoint", active_context_id: "a", active_context_title: "Alpha" });
    t.type(" note ");
    t.bar.enter(false);
    await flush();
    expect(t.api.checkpoint.create).toHaveBeenCalledWith("a", "manual", "note");
    expect(t.bar.store.getState().status).toEqual({ kind: "saved", message: "Checkpoint saved · Alpha" });
  });

  it("Escape leaves another mode for capture with the stored draft, and in capture hides the bar", () => {
    const storage = new MemoryStore({ [CAPTURE_DRAFT_KEY]: "kept" });
    setStorageForTests(storage);
    const t = setup();
    t.bar.shown({ mode: "new" });
    expect(t.bar.store.getState().draft.text).toBe("");
    t.bar.escape();
    expect(t.bar.store.getState()).toMatchObject({ mode: "capture", draft: { text: "kept", mark: null } });
    t.bar.escape();
    expect(t.api.ui.hideCapture).toHaveBeenCalled();
  });
});
