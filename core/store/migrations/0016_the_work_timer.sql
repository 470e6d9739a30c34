-- A session is one stretch of tracking in one mode and stays one row however
-- long it runs; its time is the sum of its intervals, the stretches in which
-- it was actually running. Daily totals are cut at local midnights when they
-- are read, so nothing stored depends on a time zone.

CREATE TABLE work_sessions (
  id TEXT PRIMARY KEY,
  mode TEXT NOT NULL CHECK (mode IN ('deep', 'shallow')),
  state TEXT NOT NULL CHECK (state IN ('running', 'paused', 'stopped')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  -- The time of the closed intervals; an open one adds its time when it closes.
  duration_ms INTEGER NOT NULL DEFAULT 0 CHECK (duration_ms >= 0),
  -- After an unclean end the next start stops the session at this moment, so
  -- time in which the application was not running is not counted.
  heartbeat_at INTEGER,
  -- 'stopped', 'switched' or 'recovered'; NULL while running or paused.
  stop_reason TEXT,
  device_id TEXT NOT NULL,
  CHECK ((state = 'stopped') = (ended_at IS NOT NULL))
) STRICT;

CREATE TABLE work_intervals (
  session_id TEXT NOT NULL REFERENCES work_sessions(id),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  PRIMARY KEY (session_id, started_at),
  CHECK (ended_at IS NULL OR ended_at >= started_at)
) STRICT;

-- At most one unstopped session per device, so two can never run at once.
CREATE UNIQUE INDEX work_sessions_one_open ON work_sessions(device_id)
  WHERE state <> 'stopped';
CREATE INDEX work_sessions_started ON work_sessions(started_at);
CREATE UNIQUE INDEX work_intervals_one_open ON work_intervals(session_id)
  WHERE ended_at IS NULL;
CREATE INDEX work_intervals_started ON work_intervals(started_at);
