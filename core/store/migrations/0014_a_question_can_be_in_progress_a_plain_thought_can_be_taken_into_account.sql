-- in_progress now marks an action or a question that is still open and under
-- way; its state stays 'open', so every count of what is left treats it as
-- open. considered marks a plain thought the user has taken into account: not
-- a state, and state stays what it was.

DROP TRIGGER entries_progress_only_open_actions_insert;
DROP TRIGGER entries_progress_only_open_actions_update;

CREATE TRIGGER entries_progress_only_open_work_insert
BEFORE INSERT ON entries
WHEN NEW.in_progress = 1
BEGIN
  SELECT RAISE(ABORT, 'only an action or question that is still open can be in progress')
  WHERE NEW.kind NOT IN ('action', 'question') OR NEW.state <> 'open';
END;

CREATE TRIGGER entries_progress_only_open_work_update
BEFORE UPDATE OF in_progress, kind, state ON entries
WHEN NEW.in_progress = 1
BEGIN
  SELECT RAISE(ABORT, 'only an action or question that is still open can be in progress')
  WHERE NEW.kind NOT IN ('action', 'question') OR NEW.state <> 'open';
END;

ALTER TABLE entries ADD COLUMN considered INTEGER NOT NULL DEFAULT 0 CHECK (considered IN (0, 1));

CREATE TRIGGER entries_considered_only_plain_insert
BEFORE INSERT ON entries
WHEN NEW.considered = 1
BEGIN
  SELECT RAISE(ABORT, 'only a plain thought can be taken into account')
  WHERE NEW.kind NOT IN ('thought', 'observation');
END;

CREATE TRIGGER entries_considered_only_plain_update
BEFORE UPDATE OF considered, kind ON entries
WHEN NEW.considered = 1
BEGIN
  SELECT RAISE(ABORT, 'only a plain thought can be taken into account')
  WHERE NEW.kind NOT IN ('thought', 'observation');
END;
