-- The Inbox becomes a task tree: tasks in progress, tasks beneath tasks, the
-- user's own order, and rewording that keeps the captured words. raw_text and
-- the audio stay immutable; the search index now covers the shown wording.

-- The search index holds nothing that is not in the table: drop it and build
-- it again over the new body column.
DROP TRIGGER captures_fts_ai;
DROP TRIGGER captures_fts_au;
DROP TRIGGER captures_fts_ad;
DROP TABLE captures_fts;

-- The application never sets in_progress together with done_at.
ALTER TABLE captures ADD COLUMN in_progress INTEGER NOT NULL DEFAULT 0 CHECK (in_progress IN (0,1));
-- Kept when the parent is archived or deleted, so the task goes back beneath
-- it when the parent returns.
ALTER TABLE captures ADD COLUMN parent_id TEXT REFERENCES captures(id);
-- Smaller is higher; nothing but a move changes it.
ALTER TABLE captures ADD COLUMN position REAL NOT NULL DEFAULT 0;
-- NULL: never reworded.
ALTER TABLE captures ADD COLUMN edited_text TEXT CHECK (edited_text IS NULL OR length(trim(edited_text)) > 0);
-- 1: show the captured wording although a rewording exists.
ALTER TABLE captures ADD COLUMN use_original INTEGER NOT NULL DEFAULT 0 CHECK (use_original IN (0,1));
-- The wording that is shown, searched and filed; computed, never stored.
ALTER TABLE captures ADD COLUMN body TEXT GENERATED ALWAYS AS (CASE WHEN edited_text IS NOT NULL AND use_original = 0 THEN edited_text ELSE raw_text END) VIRTUAL;

-- The starting order is the order the Inbox showed before: tasks not done
-- (starred first, then newest first), then the done ones, most recently done
-- first. Deleted captures are numbered too.
UPDATE captures
SET position = numbered.n
FROM (
  SELECT rid,
         ROW_NUMBER() OVER (
           ORDER BY done_at IS NOT NULL, done_at DESC, priority DESC, created_at DESC, rid DESC
         ) AS n
  FROM captures
) AS numbered
WHERE captures.rid = numbered.rid;

CREATE INDEX captures_by_parent ON captures(parent_id)
  WHERE parent_id IS NOT NULL;

CREATE TRIGGER captures_parent_not_self
BEFORE UPDATE OF parent_id ON captures
WHEN NEW.parent_id = NEW.id
BEGIN
  SELECT RAISE(ABORT, 'a task cannot sit beneath itself');
END;

CREATE VIRTUAL TABLE captures_fts USING fts5(
  body,
  content='captures',
  content_rowid='rid',
  tokenize='unicode61 remove_diacritics 2',
  prefix='2 3'
);

-- The index holds only live rows: a tombstoned capture leaves it and a
-- restored one comes back.
CREATE TRIGGER captures_fts_ai
AFTER INSERT ON captures
WHEN NEW.deleted_at IS NULL
BEGIN
  INSERT INTO captures_fts(rowid, body) VALUES (NEW.rid, NEW.body);
END;

CREATE TRIGGER captures_fts_au
AFTER UPDATE ON captures
BEGIN
  INSERT INTO captures_fts(captures_fts, rowid, body)
    SELECT 'delete', OLD.rid, OLD.body WHERE OLD.deleted_at IS NULL;
  INSERT INTO captures_fts(rowid, body)
    SELECT NEW.rid, NEW.body WHERE NEW.deleted_at IS NULL;
END;

CREATE TRIGGER captures_fts_ad
AFTER DELETE ON captures
BEGIN
  INSERT INTO captures_fts(captures_fts, rowid, body)
    SELECT 'delete', OLD.rid, OLD.body WHERE OLD.deleted_at IS NULL;
END;

-- Live captures only: 'rebuild' would also index the tombstoned ones.
INSERT INTO captures_fts(rowid, body)
  SELECT rid, body FROM captures WHERE deleted_at IS NULL;
