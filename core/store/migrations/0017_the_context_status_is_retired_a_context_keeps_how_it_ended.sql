-- The statuses active, waiting and parked are gone and their history is not
-- kept; a context keeps only how it ended. The upgrade code that follows this
-- script takes the status fields out of the context revisions.

-- NULL: not finished.
ALTER TABLE contexts ADD COLUMN finished TEXT CHECK (finished IN ('completed', 'abandoned'));

UPDATE contexts SET finished = status WHERE status IN ('completed', 'abandoned');

DROP INDEX contexts_status;
ALTER TABLE contexts DROP COLUMN status_note;
ALTER TABLE contexts DROP COLUMN status;

CREATE INDEX contexts_open ON contexts(last_active_at DESC)
  WHERE deleted_at IS NULL AND finished IS NULL;

-- A "set aside" checkpoint without a note of its own was only a status event:
-- it goes, with every link to or from it (a real delete, not a tombstone).
CREATE TEMP TABLE status_only_checkpoints (
  id TEXT PRIMARY KEY
) STRICT;

INSERT INTO status_only_checkpoints(id)
  SELECT id FROM checkpoints WHERE kind = 'park' AND trim(note) = '';

DELETE FROM links
WHERE (from_type = 'checkpoint' AND from_id IN (SELECT id FROM status_only_checkpoints))
   OR (to_type = 'checkpoint' AND to_id IN (SELECT id FROM status_only_checkpoints));

DELETE FROM checkpoints WHERE id IN (SELECT id FROM status_only_checkpoints);

DROP TABLE status_only_checkpoints;

-- SQLite cannot change a CHECK in place, so the table is rebuilt to take
-- 'park' out of the kinds. rid is copied unchanged, so every row keeps its
-- place in the search index.
CREATE TABLE checkpoints_new (
  rid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  context_id TEXT NOT NULL REFERENCES contexts(id),
  kind TEXT NOT NULL CHECK (kind IN ('manual','auto','complete')),
  note TEXT NOT NULL DEFAULT '',
  snapshot TEXT NOT NULL,
  snapshot_version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;

-- A set-aside checkpoint with a note stays as an ordinary one. Snapshots lose
-- the status keys and gain how the context ended; one that is not valid JSON
-- is copied as it is.
INSERT INTO checkpoints_new(rid, id, context_id, kind, note, snapshot, snapshot_version,
                            created_at, updated_at, deleted_at, rev, origin_kind, origin_identity)
SELECT rid,
       id,
       context_id,
       CASE WHEN kind = 'park' THEN 'manual' ELSE kind END,
       note,
       CASE
         WHEN NOT json_valid(snapshot) THEN snapshot
         WHEN json_extract(snapshot, '$.context.status') IN ('completed', 'abandoned') THEN
           json_set(json_remove(snapshot, '$.context.status', '$.context.status_note'),
                    '$.context.finished', json_extract(snapshot, '$.context.status'))
         ELSE json_remove(snapshot, '$.context.status', '$.context.status_note')
       END,
       snapshot_version,
       created_at,
       updated_at,
       deleted_at,
       rev,
       origin_kind,
       origin_identity
FROM checkpoints;

DROP TABLE checkpoints;
ALTER TABLE checkpoints_new RENAME TO checkpoints;

CREATE INDEX checkpoints_by_context ON checkpoints(context_id, created_at DESC);

CREATE TRIGGER checkpoints_content_immutable
BEFORE UPDATE OF context_id, kind, note, snapshot, snapshot_version ON checkpoints
BEGIN
  SELECT RAISE(ABORT, 'checkpoint content is immutable');
END;

CREATE TRIGGER checkpoints_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON checkpoints
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER checkpoints_fts_ai
AFTER INSERT ON checkpoints
WHEN NEW.deleted_at IS NULL
BEGIN
  INSERT INTO checkpoints_fts(rowid, note) VALUES (NEW.rid, NEW.note);
END;

CREATE TRIGGER checkpoints_fts_au
AFTER UPDATE ON checkpoints
BEGIN
  INSERT INTO checkpoints_fts(checkpoints_fts, rowid, note)
    SELECT 'delete', OLD.rid, OLD.note WHERE OLD.deleted_at IS NULL;
  INSERT INTO checkpoints_fts(rowid, note)
    SELECT NEW.rid, NEW.note WHERE NEW.deleted_at IS NULL;
END;

CREATE TRIGGER checkpoints_fts_ad
AFTER DELETE ON checkpoints
BEGIN
  INSERT INTO checkpoints_fts(checkpoints_fts, rowid, note)
    SELECT 'delete', OLD.rid, OLD.note WHERE OLD.deleted_at IS NULL;
END;

-- Index the table as it now is. Not with 'rebuild': for an external-content
-- index it takes every row of the table, tombstoned checkpoints included, and
-- restoring one of those later would add it a second time and damage the
-- index. The index holds live rows only.
INSERT INTO checkpoints_fts(checkpoints_fts) VALUES ('delete-all');
INSERT INTO checkpoints_fts(rowid, note)
  SELECT rid, note FROM checkpoints WHERE deleted_at IS NULL;
