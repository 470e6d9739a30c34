import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAppActions } from "../src/main/app-actions";
import { ChangeClient } from "../src/main/change-client";
import { createContextListStore } from "../src/main/context-list-store";
import { FlusherRegistry } from "../src/main/flusher";
import { createUiStore } from "../src/main/ui-store";
import { CommandError } from "../src/shared/command-error";
import { installToastSink, resetToastsForTests, type Toast } from "../src/shared/toasts";
import type { Api } from "../src/shared/api";
import { resetEnvironmentForTests } from "../src/shared/environment";

const settings = (active: string | null, captureError: string | null = null) => ({
  capture_shortcut: "Ctrl+Shift+Space",
  switch_shortcut: "Ctrl+Shift+J",
  capture_error: captureError,
  switch_error: null,
  active_context_id: active,
});

function setup() {
  const handlers = new Map<string, (p: unknown) => void>();
  const fake = {
    changes: { seq: vi.fn(async () => 0), since: vi.fn() },
    context: {
      list: vi.fn(async () => [{ id: "a", title: "A", parent_id: null, last_active_at: 1 }]),
      summaries: vi.fn(async () => []),
      switch: vi.fn(async (id: string) => ({ id })),
      get: vi.fn(),
      archive: vi.fn(async () => null),
      remove: vi.fn(async () => null),
      setFolder: vi.fn(async () => null),
    },
    folder: {
      list: vi.fn(async () => [
        { id: "f1", parent_id: null, name: "Work" },
        { id: "f2", parent_id: "f1", name: "Sub" },
      ]),
      move: vi.fn(async () => null),
    },
    capture: { inboxCount: vi.fn(async () => 0) },
    settings: { get: vi.fn(async () => settings(null)) },
    ui: { setActive: vi.fn(async () => null), flushDone: vi.fn(async () => null) },
  };
  const ui = createUiStore();
  const list = createContextListStore();
  const flushers = new FlusherRegistry();
  const client = new ChangeClient({ api: fake as unknown as Api, list, toastError: () => undefined });
  let toasts: Toast[] = [];
  installToastSink({ get: () => toasts, set: (l) => (toasts = l) });
  const events: Array<[string, unknown]> = [];
  const app = createAppActions({
    api: fake as unknown as Api,
    ui,
    list,
    flushers,
    client,
    listen: async (name, h) => (handlers.set(name, h), () => void handlers.delete(name)),
    nextFrame: (f) => f(),
    sendWindowEvent: (name, detail) => void events.push([name, detail]),
  });
  return { fake, ui, list, flushers, client, app, handlers, events, toasts: () => toasts.map((t) => t.text) };
}

beforeEach(() => {
  resetToastsForTests();
  resetEnvironmentForTests();
});
afterEach(() => vi.useRealTimers());

describe("flush handshake", () => {
  it.each<[string, Array<() => Promise<string | null>>, [number, string | null]]>([
    ["everything saved", [async () => null, async () => null], [0, null]],
    ["one routine answers a text", [async () => null, async () => "title not saved"], [1, "title not saved"]],
    ["a routine fails and another answers a text", [async () => Promise.reject(new CommandError("io", "disk full")), async () => "later"], [2, "disk full"]],
  ])("%s", async (_n, routines, [failed, message]) => {
    const t = setup();
    routines.forEach((r) => t.flushers.register(r));
    t.app.subscribe();
    await vi.waitFor(() => expect(t.handlers.has("qm://flush")).toBe(true));
    t.handlers.get("qm://flush")!({ id: 7 });
    await vi.waitFor(() => expect(t.fake.ui.flushDone).toHaveBeenCalled());
    expect(t.fake.ui.flushDone).toHaveBeenCalledWith(7, failed, message);
  });

  it("saving that throws answers failed 1 with its own text", async () => {
    const t = setup();
    vi.spyOn(t.flushers, "saveAll").mockRejectedValueOnce(new Error("x"));
    await t.app.onFlush({ id: "q" });
    expect(t.fake.ui.flushDone).toHaveBeenCalledWith("q", 1, "saving did not finish");
  });

  it("an unregistered routine no longer runs", async () => {
    const t = setup();
    const off = t.flushers.register(async () => "unsaved");
    off();
    expect(await t.flushers.saveAll()).toEqual({ failed: 0, message: null });
  });
});

describe("start-up", () => {
  it("a remembered active context that the list no longer holds is not taken over", async () => {
    const t = setup();
    t.fake.settings.get.mockResolvedValueOnce(settings("deleted-one"));
    expect(await t.app.startUp()).toBe(true);
    expect(t.ui.getState().contextId).toBeNull();
  });

  it("a known active context is taken over and a shortcut error is shown", async () => {
    const t = setup();
    t.fake.settings.get.mockResolvedValueOnce(settings("a", "Ctrl+Shift+Space is taken"));
    await t.app.startUp();
    expect(t.ui.getState().contextId).toBe("a");
    expect(t.toasts()).toEqual(["Ctrl+Shift+Space is taken"]);
  });

  it("retries every 200 ms while the program does not answer, then reports the last failure once", async () => {
    vi.useFakeTimers();
    const t = setup();
    t.fake.changes.seq.mockRejectedValue("the command bridge is not available yet");
    const done = t.app.startUp();
    await vi.advanceTimersByTimeAsync(61 * 200);
    expect(await done).toBe(false);
    expect(t.fake.changes.seq).toHaveBeenCalledTimes(61);
    expect(t.toasts()).toEqual(["the command bridge is not available yet"]);
  });

  it("a program that answers late is picked up by a later attempt", async () => {
    vi.useFakeTimers();
    const t = setup();
    t.fake.changes.seq.mockRejectedValueOnce("not yet").mockRejectedValueOnce("not yet");
    const done = t.app.startUp();
    await vi.advanceTimersByTimeAsync(1000);
    expect(await done).toBe(true);
    expect(t.list.getState().loaded).toBe(true);
    expect(t.toasts()).toEqual([]);
  });
});

describe("subscriptions", () => {
  const EVENTS = ["qm://changed", "qm://active-changed", "qm://main-hidden", "qm://flush"];

  // Several live listeners per name, so a doubled subscription shows as a handler running twice.
  function withBridge(failOnce: string) {
    const live = new Map<string, Array<(p: unknown) => void>>();
    let failed = false;
    const t = setup();
    const app = createAppActions({
      api: t.fake as unknown as Api,
      ui: t.ui,
      list: t.list,
      flushers: t.flushers,
      client: t.client,
      listen: async (name, h) => {
        if (name === failOnce && !failed) {
          failed = true;
          throw new Error("the command bridge is not available yet");
        }
        const hs = live.get(name) ?? [];
        live.set(name, [...hs, h]);
        return () => live.set(name, (live.get(name) ?? []).filter((x) => x !== h));
      },
      nextFrame: (f) => f(),
      sendWindowEvent: (name, detail) => void t.events.push([name, detail]),
    });
    const emit = (name: string, payload: unknown) => (live.get(name) ?? []).forEach((h) => h(payload));
    return { ...t, app, live, emit };
  }

  it.each(EVENTS)("when %s cannot be subscribed, the retry leaves one listener per event", async (failing) => {
    vi.useFakeTimers();
    const t = withBridge(failing);
    const saved = vi.fn(async () => null);
    t.flushers.register(saved);
    const push = vi.spyOn(t.client, "push").mockImplementation(() => undefined);
    const done = t.app.startUp();
    await vi.advanceTimersByTimeAsync(1000);
    expect(await done).toBe(true);
    expect(EVENTS.map((n) => t.live.get(n)?.length ?? 0)).toEqual([1, 1, 1, 1]);

    t.emit("qm://changed", { seq: 1, entity: "context" });
    t.emit("qm://active-changed", "a");
    t.emit("qm://main-hidden", null);
    t.emit("qm://flush", { id: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(push).toHaveBeenCalledTimes(1);
    expect(t.events).toEqual([["qm:focus-composer", { auto: true }]]);
    // main-hidden and flush each save once
    expect(saved).toHaveBeenCalledTimes(2);
    expect(t.fake.ui.flushDone).toHaveBeenCalledTimes(1);
    expect(t.fake.ui.flushDone).toHaveBeenCalledWith(3, 0, null);
  });
});

describe("context actions", () => {
  it("switching to the context already active does not call context_switch", async () => {
    const t = setup();
    t.ui.setState({ contextId: "a", view: "inbox" });
    await t.app.switchTo("a");
    expect(t.fake.context.switch).not.toHaveBeenCalled();
    expect(t.ui.getState().view).toBe("working");
    expect(t.events).toEqual([["qm:focus-composer", undefined]]);
  });

  it("a failed switch keeps the previous context and shows the failure", async () => {
    const t = setup();
    t.ui.setState({ contextId: "a" });
    t.fake.context.switch.mockRejectedValueOnce(new CommandError("invalid", "invalid input: this context is in the Archive. Restore it first"));
    await t.app.switchTo("b");
    expect(t.ui.getState().contextId).toBe("a");
    expect(t.toasts()).toEqual(["invalid input: this context is in the Archive. Restore it first"]);
  });

  it("switching saves pending edits first", async () => {
    const t = setup();
    const order: string[] = [];
    t.flushers.register(async () => (order.push("flush"), null));
    t.fake.context.switch.mockImplementationOnce(async (id: string) => (order.push("switch"), { id }));
    await t.app.switchTo("b");
    expect(order).toEqual(["flush", "switch"]);
  });

  it("active-changed selects the context and focuses the composer on the next frame", async () => {
    const t = setup();
    t.app.subscribe();
    await vi.waitFor(() => expect(t.handlers.has("qm://active-changed")).toBe(true));
    t.ui.setState({ view: "archive" });
    t.handlers.get("qm://active-changed")!("c9");
    expect([t.ui.getState().contextId, t.ui.getState().view]).toEqual(["c9", "working"]);
    expect(t.events).toEqual([["qm:focus-composer", { auto: true }]]);
  });

  it("archiving the active context drops it and says where it went", async () => {
    const t = setup();
    t.ui.setState({ contextId: "a" });
    t.fake.context.get.mockResolvedValueOnce({ id: "a", archived_at: 5 });
    expect(await t.app.archiveContext("a", "Alpha")).toBe(true);
    expect(t.ui.getState().contextId).toBeNull();
    expect(t.fake.ui.setActive).toHaveBeenCalledWith(null);
    expect(t.toasts()).toEqual(["Archived “Alpha”. You can restore it from the Archive."]);
  });

  it("a failed delete is a toast and changes nothing", async () => {
    const t = setup();
    t.ui.setState({ contextId: "a" });
    t.fake.context.remove.mockRejectedValueOnce(new CommandError("invalid", "invalid input: move or delete its sub-contexts first"));
    expect(await t.app.deleteContext("a")).toBe(false);
    expect(t.ui.getState().contextId).toBe("a");
    expect(t.toasts()).toEqual(["invalid input: move or delete its sub-contexts first"]);
  });

  it("moving a folder into its own subfolder makes no call", async () => {
    const t = setup();
    await t.app.startUp();
    expect(await t.app.moveTo({ kind: "folder", id: "f1", label: "Work" }, "f2")).toBe(false);
    expect(t.fake.folder.move).not.toHaveBeenCalled();
  });

  it("a moved context expands the target folder and its ancestors", async () => {
    const t = setup();
    await t.app.startUp();
    expect(await t.app.moveTo({ kind: "context", id: "a", label: "A" }, "f2")).toBe(true);
    expect(t.fake.context.setFolder).toHaveBeenCalledWith("a", "f2");
    expect(t.ui.getState().openFolders).toEqual({ f1: true, f2: true });
    expect(t.toasts()).toEqual(["Moved “A” to Work / Sub."]);
  });
});
