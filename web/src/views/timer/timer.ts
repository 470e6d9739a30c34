// The work timer as the title strip shows it: elapsed times, their three formats, today's
// totals growing while a session runs, and the store with its refresh and commands.

import { createStore } from "zustand/vanilla";
import { errorText } from "../../shared/command-error";
import type { WorkMode } from "../../shared/types";
import type { DayTotal, WorkSession, WorkStatus } from "../../shared/work-types";

export type { WorkSession, WorkStatus };

export interface Today {
  from: number;
  to: number;
  deep: number;
  shallow: number;
  at: number;
}

export const MODE_NAME: Record<WorkMode, string> = { deep: "Deep Work", shallow: "Shallow Work" };
export const MODES: WorkMode[] = ["deep", "shallow"];

export const elapsed = (s: WorkSession, t: number) => s.duration_ms + (s.running_since !== null ? Math.max(0, t - s.running_since) : 0);

const two = (n: number) => String(n).padStart(2, "0");

export function shortFormat(ms: number): string {
  const m = Math.floor(ms / 60000);
  if (m < 60) return `${m}m`;
  return `${Math.floor(m / 60)}h ${two(m % 60)}m`;
}

export function clockFormat(ms: number): string {
  const s = Math.floor(ms / 1000);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

export function compactFormat(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s >= 3600) return `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

/** Today's totals, with the running part of the current session since the fetch added to its mode. */
export function todayTotals(today: Today, current: WorkSession | null, now: number): { deep: number; shallow: number } {
  const out = { deep: today.deep, shallow: today.shallow };
  if (current && current.state === "running" && current.running_since !== null) {
    const from = Math.max(today.at, current.running_since, today.from);
    const to = Math.min(now, today.to);
    if (to > from) out[current.mode] += to - from;
  }
  return out;
}

export function dayBounds(now: number): { from: number; to: number } {
  const d = new Date(now);
  const from = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const to = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  return { from, to };
}

/** The note after a crash, when the last session of today was recovered. */
export function recoveredNote(status: WorkStatus, today: Today | null, timeText: (t: number) => string): string | null {
  const last = status.last;
  if (status.current || !last || last.stop_reason !== "recovered" || last.ended_at === null || !today) return null;
  if (last.ended_at < today.from || last.ended_at >= today.to) return null;
  return `${MODE_NAME[last.mode]} was stopped at ${timeText(last.ended_at)}: the app had closed without quitting.`;
}

export interface TimerApi {
  status(): Promise<WorkStatus>;
  totals(bounds: number[]): Promise<DayTotal[]>;
  start(mode: WorkMode): Promise<WorkStatus>;
  pause(): Promise<WorkStatus>;
  resume(): Promise<WorkStatus>;
  stop(): Promise<WorkStatus>;
}

export interface TimerState {
  status: WorkStatus | null;
  today: Today | null;
  picked: WorkMode;
  busy: boolean;
}

export function createTimer(api: TimerApi, toastError: (t: string) => void, now: () => number = Date.now) {
  const store = createStore<TimerState>(() => ({ status: null, today: null, picked: "deep", busy: false }));
  let seq = 0;

  function take(status: WorkStatus): void {
    store.setState({ status, ...(status.current ? { picked: status.current.mode } : {}) });
  }

  async function refresh(): Promise<void> {
    const n = ++seq;
    const t = now();
    const b = dayBounds(t);
    try {
      const [status, totals] = await Promise.all([api.status(), api.totals([b.from, b.to])]);
      if (n !== seq) return;
      take(status);
      const first = totals[0];
      if (first) store.setState({ today: { from: first.from, to: first.to, deep: first.deep_ms, shallow: first.shallow_ms, at: t } });
    } catch (e) {
      toastError(errorText(e));
    }
  }

  async function command(run: () => Promise<WorkStatus>): Promise<void> {
    if (store.getState().busy) return;
    store.setState({ busy: true });
    try {
      take(await run());
    } catch (e) {
      toastError(errorText(e));
    } finally {
      store.setState({ busy: false });
    }
    await refresh();
  }

  return {
    store,
    refresh,
    start: () => command(() => api.start(store.getState().picked)),
    pause: () => command(() => api.pause()),
    resume: () => command(() => api.resume()),
    stop: () => command(() => api.stop()),
    choose(mode: WorkMode): Promise<void> | void {
      const cur = store.getState().status?.current;
      if (cur && cur.mode !== mode) return command(() => api.start(mode));
      store.setState({ picked: mode });
    },
  };
}

export type Timer = ReturnType<typeof createTimer>;
