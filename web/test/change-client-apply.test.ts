// The apply loop while a refresh is still on its way: what arrives meanwhile is taken by the
// same loop after it, and the handled sequence number never runs ahead of what was applied.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChangeClient, type ChangeApi } from "../src/main/change-client";
import { createContextListStore } from "../src/main/context-list-store";
import type { ChangeBatch, ChangeEvent, Folder } from "../src/shared/types";

const folderEvent = (id: string): ChangeEvent => ({ entity: "folder", op: "updated", id, context_id: null, parent_id: null, ends: [], count: 1 });
const batch = (first: number, seq: number, id: string): ChangeBatch => ({ first_seq: first, seq, events: [folderEvent(id)], overflow: false });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("change client apply loop", () => {
  it("a batch that comes during a refresh is applied after it by the same loop", async () => {
    const releases: Array<() => void> = [];
    const fake = {
      changes: { seq: vi.fn(async () => 5), since: vi.fn() },
      context: { list: vi.fn(async () => []), summaries: vi.fn(async () => []) },
      folder: { list: vi.fn(async () => [] as Folder[]) },
      capture: { inboxCount: vi.fn(async () => 0) },
    };
    const list = createContextListStore();
    const client = new ChangeClient({ api: fake as unknown as ChangeApi, list, toastError: () => undefined });
    const seen: string[] = [];
    client.subscribe((events) => void seen.push(...events.map((e) => e.id!)));
    await client.startUp();
    fake.folder.list.mockImplementation(() => new Promise<Folder[]>((r) => releases.push(() => r([]))));

    client.push(batch(6, 6, "a"));
    await vi.advanceTimersByTimeAsync(60);
    expect(fake.folder.list).toHaveBeenCalledTimes(2); // the start-up load and batch 6
    client.push(batch(7, 7, "b"));
    await vi.advanceTimersByTimeAsync(60);
    // Batch 7 waits for the refresh of batch 6; nothing counts as handled yet.
    expect(fake.folder.list).toHaveBeenCalledTimes(2);
    expect([client.lastSeq, client.handledSeq]).toEqual([7, 5]);

    releases.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual(["a"]);
    expect(client.handledSeq).toBe(6);
    expect(fake.folder.list).toHaveBeenCalledTimes(3);

    releases.shift()!();
    await vi.advanceTimersByTimeAsync(100);
    expect(seen).toEqual(["a", "b"]);
    expect(client.handledSeq).toBe(7);
    expect(fake.folder.list).toHaveBeenCalledTimes(3);
  });
});
