import { describe, expect, it, vi } from "vitest";
import { createContextListStore, raiseStamps } from "../../src/main/context-list-store";
import { createNoticeStore, followNotices, refreshNotices, type ProposalNotice } from "../../src/main/proposal-notices";
import { bellMenu, bellName, bellTitle, noticeLine } from "../../src/views/contexts/bell";

const notice = (i: number, over: Partial<ProposalNotice> = {}): ProposalNotice => ({
  id: `p${i}`,
  title: `Proposal ${i}`,
  client: "Example assistant",
  status: "review",
  unread: true,
  archived: false,
  sections: 3,
  preview: "",
  updates: false,
  origin_context_id: "c1",
  origin_context_title: "Build a desktop app",
  notebook_id: null,
  created_at: i,
  contexts: [{ context_id: "c1", title: "Build a desktop app", role: "origin" }],
  ...over,
});

describe("the proposal bell", () => {
  it.each([
    [0, "Proposals from AI apps", "No new proposals from AI apps"],
    [1, "1 new proposal from AI apps", "1 new proposal from AI apps"],
    [5, "5 new proposals from AI apps", "5 new proposals from AI apps"],
  ])("%i notices: named and titled", (n, name, title) => {
    expect(bellName(n)).toBe(name);
    expect(bellTitle(n)).toBe(title);
  });

  it.each([
    [0, 0, null],
    [12, 12, null],
    [13, 12, "and 1 more: open them from their contexts"],
    [40, 12, "and 28 more: open them from their contexts"],
  ])("%i notices list %i, the rest in one line", (n, listed, more) => {
    const m = bellMenu(Array.from({ length: n }, (_, i) => notice(i)));
    expect(m.shown.map((p) => p.id)).toEqual(Array.from({ length: listed }, (_, i) => `p${i}`));
    expect(m.more).toBe(more);
  });

  it.each<[string, Partial<ProposalNotice>, string]>([
    ["one context", {}, "Example assistant · a notebook · 3 notes · from Build a desktop app"],
    ["one note, changes", { sections: 1, updates: true }, "Example assistant · changes to a notebook · 1 note · from Build a desktop app"],
    [
      "three contexts",
      {
        contexts: [
          { context_id: "c1", title: "Build a desktop app", role: "origin" },
          { context_id: "c2", title: "B", role: "source" },
          { context_id: "c3", title: "C", role: "source" },
        ],
      },
      "Example assistant · a notebook · 3 notes · from Build a desktop app and 2 more",
    ],
    ["no origin title", { origin_context_title: null, origin_context_id: null }, "Example assistant · a notebook · 3 notes · from a context"],
  ])("a notice's line: %s", (_n, over, line) => expect(noticeLine(notice(1, over))).toBe(line));
});

describe("the notice store", () => {
  it("keeps each list only when it differs, and a failed read changes nothing", async () => {
    const store = createNoticeStore();
    const reads = { notices: vi.fn(async () => [notice(1)]), unreadCounts: vi.fn(async () => [{ context_id: "c1", unread: 1 }]) };
    await refreshNotices(store, reads);
    const first = store.getState();
    expect(first.notices.map((p) => p.id)).toEqual(["p1"]);
    expect(first.counts).toEqual({ c1: 1 });
    await refreshNotices(store, reads);
    expect(store.getState().notices).toBe(first.notices);
    expect(store.getState().counts).toBe(first.counts);
    reads.unreadCounts.mockRejectedValueOnce({ code: "internal", message: "x" });
    reads.notices.mockResolvedValueOnce([]);
    await refreshNotices(store, reads);
    expect(store.getState()).toEqual(first);
  });

  it("reads 250 ms after it starts and after each move of the Knowledge stamp, once per burst", async () => {
    vi.useFakeTimers();
    try {
      const store = createNoticeStore();
      const list = createContextListStore();
      const reads = { notices: vi.fn(async () => []), unreadCounts: vi.fn(async () => []) };
      const stop = followNotices(store, list, reads);
      await vi.advanceTimersByTimeAsync(249);
      expect(reads.notices).toHaveBeenCalledTimes(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(reads.notices).toHaveBeenCalledTimes(1);
      raiseStamps(list, { inbox: true });
      await vi.advanceTimersByTimeAsync(500);
      expect(reads.notices).toHaveBeenCalledTimes(1);
      raiseStamps(list, { knowledge: true });
      await vi.advanceTimersByTimeAsync(100);
      raiseStamps(list, { knowledge: true });
      await vi.advanceTimersByTimeAsync(250);
      expect(reads.notices).toHaveBeenCalledTimes(2);
      stop();
      raiseStamps(list, { knowledge: true });
      await vi.advanceTimersByTimeAsync(500);
      expect(reads.notices).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
