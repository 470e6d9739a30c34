import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChangeClient, type ChangeApi } from "../src/main/change-client";
import { createContextListStore } from "../src/main/context-list-store";
import type { ChangeBatch, ChangeEvent, ContextSummary } from "../src/shared/types";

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
const batch = (first: number, seq: number, events: ChangeEvent[] = [ev("folder", "f")], overflow = false): ChangeBatch => ({
  first_seq: first,
  seq,
  events,
  overflow,
});
const summary = (id: string, last = 1): ContextSummary =>
  ({ id, title: id, parent_id: null, last_active_at: last }) as ContextSummary;

function setup(startSeq = 5) {
  const fake = {
    changes: { seq: vi.fn(async () => startSeq), since: vi.fn(async (_after: number): Promise<ChangeBatch> => batch(0, 0, [])) },
    context: { list: vi.fn(async () => [summary("a")]), summaries: vi.fn(async (_ids: string[]) => [] as ContextSummary[]) },
    folder: { list: vi.fn(async () => []) },
    capture: { inboxCount: vi.fn(async () => 0) },
  };
  const list = createContextListStore();
  const toasts: string[] = [];
  const client = new ChangeClient({ api: fake as unknown as ChangeApi, list, toastError: (t) => toasts.push(t) });
  const seen: Array<[ChangeEvent[], boolean]> = [];
  client.subscribe((events, overflow) => void seen.push([events, overflow]));
  return { fake, list, client, toasts, seen };
}

// Runs the gathering timer and the apply loop to their end.
const settle = async () => {
  await vi.advanceTimersByTimeAsync(100);
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("change client sequencing", () => {
  it("a gap starts a catch-up from the last seq; the batch after the gap is not applied by itself", async () => {
    const t = setup();
    await t.client.startUp();
    t.fake.changes.since.mockResolvedValueOnce(batch(6, 8, [ev("capture", "c6"), ev("capture", "c7"), ev("capture", "c8")]));
    t.client.push(batch(5, 5)); // a repeat of the start number
    t.client.push(batch(7, 8, [ev("folder", "x")]));
    await settle();
    expect(t.fake.changes.since).toHaveBeenCalledExactlyOnceWith(5);
    expect(t.seen.map(([e]) => e.map((x) => x.id))).toEqual([["c6", "c7", "c8"]]);
    expect([t.client.lastSeq, t.client.handledSeq]).toEqual([8, 8]);
  });

  it("a batch at or below the last seq is ignored", async () => {
    const t = setup();
    await t.client.startUp();
    t.client.push(batch(6, 6));
    t.client.push(batch(6, 6));
    t.client.push(batch(4, 5));
    await settle();
    expect(t.seen).toHaveLength(1);
    expect(t.fake.folder.list).toHaveBeenCalledTimes(2); // the start-up load and the one batch
  });

  it("batches that came before the start wait; the ones up to the start number are dropped", async () => {
    const t = setup(6);
    t.client.push(batch(5, 6, [ev("capture", "old")]));
    t.client.push(batch(7, 7, [ev("capture", "new")]));
    await settle();
    expect(t.seen).toEqual([]);
    await t.client.startUp();
    await settle();
    expect(t.seen.map(([e]) => e.map((x) => x.id))).toEqual([["new"]]);
    expect(t.client.handledSeq).toBe(7);
  });

  it("an overflowing catch-up reloads the list, folders, Inbox count and every stamp", async () => {
    const t = setup();
    await t.client.startUp();
    const before = { ...t.list.getState().stamps };
    t.fake.changes.since.mockResolvedValueOnce({ seq: 9000, first_seq: 6, events: [], overflow: true });
    t.fake.capture.inboxCount.mockResolvedValue(4);
    t.client.push(batch(20, 21));
    await settle();
    const s = t.list.getState();
    expect(t.fake.context.list).toHaveBeenCalledTimes(2);
    expect(s.inboxCount).toBe(4);
    expect(s.stamps).toEqual({ inbox: before.inbox + 1, knowledge: before.knowledge + 1, archive: before.archive + 1 });
    expect(t.seen).toEqual([[[], true]]);
    expect(t.client.lastSeq).toBe(9000);
  });

  it("a catch-up with no answer within 8000 ms turns into a full reload", async () => {
    const t = setup();
    await t.client.startUp();
    t.fake.changes.since.mockReturnValueOnce(new Promise(() => undefined));
    t.client.push(batch(9, 9));
    await vi.advanceTimersByTimeAsync(7999);
    expect(t.seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(t.seen).toEqual([[[], true]]);
    expect(t.fake.context.list).toHaveBeenCalledTimes(2);
  });

  it("a catch-up asked for during another runs once more right after it", async () => {
    const t = setup();
    await t.client.startUp();
    let release!: (b: ChangeBatch) => void;
    t.fake.changes.since.mockReturnValueOnce(new Promise((r) => (release = r)));
    const first = t.client.catchUp();
    const second = t.client.catchUp();
    expect(t.fake.changes.since).toHaveBeenCalledTimes(1);
    release(batch(6, 7, [ev("capture", "c")]));
    await first;
    await second;
    expect(t.fake.changes.since.mock.calls.map((c) => c[0])).toEqual([5, 7]);
  });

  it("what arrives within 40 ms is handled once", async () => {
    const t = setup();
    await t.client.startUp();
    t.client.push(batch(6, 6, [ev("entry", "e1", { context_id: "a" })]));
    await vi.advanceTimersByTimeAsync(30);
    t.client.push(batch(7, 7, [ev("entry", "e2", { context_id: "b" })]));
    await vi.advanceTimersByTimeAsync(30);
    expect(t.fake.context.summaries).not.toHaveBeenCalled();
    await settle();
    expect(t.fake.context.summaries).toHaveBeenCalledExactlyOnceWith(["a", "b"]);
    expect(t.seen).toHaveLength(1);
  });

  it("more than 200 changed contexts fetch the whole list once instead of summaries", async () => {
    const t = setup();
    await t.client.startUp();
    const events = Array.from({ length: 201 }, (_, i) => ev("context", `c${i}`));
    t.client.push(batch(6, 206, events));
    await settle();
    expect(t.fake.context.summaries).not.toHaveBeenCalled();
    expect(t.fake.context.list).toHaveBeenCalledTimes(2);
  });

  it("a failing listener shows its error and the others still run; a refresh failure is one toast", async () => {
    const t = setup();
    await t.client.startUp();
    const later: string[] = [];
    t.client.subscribe(() => {
      throw new Error("listener broke");
    });
    t.client.subscribe(() => void later.push("ran"));
    t.fake.folder.list.mockRejectedValueOnce({ code: "database", message: "database error: busy" });
    t.client.push(batch(6, 6, [ev("folder", "f1")]));
    await settle();
    expect(t.toasts).toEqual(["database error: busy", "listener broke"]);
    expect(later).toEqual(["ran"]);
  });

  it("merges fresh summaries, dropping the ones that no longer come back", async () => {
    const t = setup();
    t.fake.context.list.mockResolvedValue([summary("a", 3), summary("b", 2), summary("c", 1)]);
    await t.client.startUp();
    t.fake.context.summaries.mockResolvedValueOnce([summary("c", 9)]);
    t.client.push(batch(6, 7, [ev("context", "b", { op: "deleted" }), ev("context", "c")]));
    await settle();
    expect(t.list.getState().contexts.map((c) => c.id)).toEqual(["c", "a"]);
  });
});
