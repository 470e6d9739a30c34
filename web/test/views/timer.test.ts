import { describe, expect, it, vi } from "vitest";
import { clockFormat, compactFormat, createTimer, recoveredNote, shortFormat, todayTotals, type WorkSession } from "../../src/views/timer/timer";

const session = (p: Partial<WorkSession>): WorkSession => ({
  id: "s",
  mode: "deep",
  state: "running",
  started_at: 0,
  ended_at: null,
  duration_ms: 0,
  stop_reason: null,
  running_since: null,
  ...p,
});

describe("work timer", () => {
  it.each([
    [3_599_999, "59m", "00:59:59", "59:59"],
    [3_600_000, "1h 00m", "01:00:00", "1:00:00"],
    [61_000, "1m", "00:01:01", "1:01"],
  ])("%s ms", (ms, short, clock, compact) => {
    expect([shortFormat(ms), clockFormat(ms), compactFormat(ms)]).toEqual([short, clock, compact]);
  });

  it("a session running since yesterday adds only today's part, and only since the fetch", () => {
    const today = { from: 1000, to: 2000, deep: 100, shallow: 5, at: 1200 };
    const s = session({ running_since: 500 });
    expect(todayTotals(today, s, 1500)).toEqual({ deep: 400, shallow: 5 });
    expect(todayTotals(today, { ...s, state: "paused" }, 1500)).toEqual({ deep: 100, shallow: 5 });
    expect(todayTotals(today, s, 5000).deep).toBe(100 + 800);
  });

  it("the recovered note shows for today's last session only while none runs", () => {
    const today = { from: 1000, to: 2000, deep: 0, shallow: 0, at: 0 };
    const last = session({ state: "stopped", stop_reason: "recovered", ended_at: 1500 });
    const t = () => "09:05";
    expect(recoveredNote({ current: null, last }, today, t)).toBe("Deep Work was stopped at 09:05: the app had closed without quitting.");
    expect(recoveredNote({ current: session({}), last }, today, t)).toBeNull();
    expect(recoveredNote({ current: null, last: { ...last, ended_at: 500 } }, today, t)).toBeNull();
  });

  it("choosing another mode switches a running session; with none it only changes what Start starts", async () => {
    const api = {
      status: vi.fn(async () => ({ current: null, last: null })),
      totals: vi.fn(async () => [{ from: 0, to: 1, deep_ms: 0, shallow_ms: 0 }]),
      start: vi.fn(async (mode: string) => ({ current: session({ mode: mode as "deep" }), last: null })),
      pause: vi.fn(),
      resume: vi.fn(),
      stop: vi.fn(),
    };
    const t = createTimer(api, () => undefined);
    await t.choose("shallow");
    expect(api.start).not.toHaveBeenCalled();
    expect(t.store.getState().picked).toBe("shallow");
    await t.start();
    expect(api.start).toHaveBeenCalledWith("shallow");
    api.status.mockResolvedValue({ current: session({ mode: "shallow" }), last: null } as never);
    await t.refresh();
    await t.choose("deep");
    expect(api.start).toHaveBeenLastCalledWith("deep");
  });
});
