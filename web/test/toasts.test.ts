import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installToastSink, resetToastsForTests, runAndReport, toast, type Toast } from "../src/shared/toasts";
import { CommandError } from "../src/shared/command-error";

let list: Toast[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  resetToastsForTests();
  list = [];
  installToastSink({ get: () => list, set: (l) => (list = l) });
});
afterEach(() => vi.useRealTimers());

describe("toasts", () => {
  it("five errors in quick succession leave the last four, each gone 6000 ms after it came", () => {
    for (let i = 1; i <= 5; i++) {
      toast.error(`e${i}`);
      vi.advanceTimersByTime(100);
    }
    expect(list.map((t) => t.text)).toEqual(["e2", "e3", "e4", "e5"]);
    vi.advanceTimersByTime(6000 - 500 - 1); // e2 came at 100 ms: still there at 5999
    expect(list.map((t) => t.text)).toEqual(["e2", "e3", "e4", "e5"]);
    vi.advanceTimersByTime(101);
    expect(list.map((t) => t.text)).toEqual(["e3", "e4", "e5"]);
    vi.advanceTimersByTime(400);
    expect(list).toEqual([]);
  });

  it("info toasts last 2600 ms and ids count up from 1", () => {
    toast.info("a");
    toast.error("b");
    expect(list.map((t) => [t.id, t.kind])).toEqual([
      [1, "info"],
      [2, "error"],
    ]);
    vi.advanceTimersByTime(2600);
    expect(list.map((t) => t.text)).toEqual(["b"]);
  });

  it("run and report shows the failure's text and returns nothing", async () => {
    await expect(runAndReport(async () => 5)).resolves.toBe(5);
    await expect(runAndReport(async () => Promise.reject(new CommandError("conflict", "conflict: stale")))).resolves.toBeUndefined();
    expect(list.map((t) => [t.kind, t.text])).toEqual([["error", "conflict: stale"]]);
  });
});
