// The work timer's replies: the current and the last session, and the totals of each day.

import type { WorkMode } from "./types";

export interface WorkSession {
  id: string;
  mode: WorkMode;
  state: "running" | "paused" | "stopped";
  started_at: number;
  ended_at: number | null;
  duration_ms: number;
  stop_reason: string | null;
  running_since: number | null;
}

export interface WorkStatus {
  current: WorkSession | null;
  last: WorkSession | null;
}

/** The deep and shallow work of one day, between two bounds. */
export interface DayTotal {
  from: number;
  to: number;
  deep_ms: number;
  shallow_ms: number;
}
