-- In progress is a flag beside state rather than a new state: an action in progress is still
-- open, so every count of what is left keeps treating it as open, and state keeps the CHECK it
-- was created with (changing a CHECK would mean rebuilding the table).
--   not started: state 'open',     in_progress 0
--   in progress: state 'open',     in_progress 1
--   done:        state 'resolved', in_progress 0
-- The services clear the flag when an action is finished; these triggers turn a slip into a
-- failure instead of a done action that claims to be in progress.

ALTER TABLE entries ADD COLUMN in_progress INTEGER NOT NULL DEFAULT 0 CHECK (in_progress IN (0, 1));

CREATE TRIGGER entries_progress_only_open_actions_insert
BEFORE INSERT ON entries
WHEN NEW.in_progress = 1
BEGIN
  SELECT RAISE(ABORT, 'only an action that is not done can be in progress')
  WHERE NEW.kind <> 'action' OR NEW.state <> 'open';
END;

CREATE TRIGGER entries_progress_only_open_actions_update
BEFORE UPDATE OF in_progress, kind, state ON entries
WHEN NEW.in_progress = 1
BEGIN
  SELECT RAISE(ABORT, 'only an action that is not done can be in progress')
  WHERE NEW.kind <> 'action' OR NEW.state <> 'open';
END;
