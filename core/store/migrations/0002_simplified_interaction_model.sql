-- Inbox lanes and an optional star on captures. The scratchpads of contexts become thoughts
-- in the data step that runs right after this script, in the same transaction.

-- 'deep' is Deep Focus, 'quick' is Quick Tasks; new items land in Quick Tasks.
ALTER TABLE captures ADD COLUMN lane TEXT NOT NULL DEFAULT 'quick' CHECK (lane IN ('deep','quick'));

-- The star: an on/off flag, never required.
ALTER TABLE captures ADD COLUMN priority INTEGER NOT NULL DEFAULT 0 CHECK (priority IN (0,1));

CREATE INDEX captures_inbox_lane ON captures(lane, priority DESC, created_at DESC)
  WHERE triage_state = 'inbox' AND deleted_at IS NULL;
