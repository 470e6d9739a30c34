-- Notebooks: a notebook belongs to one thought and holds notes written as
-- Markdown. At most one live notebook per thought; a deleted one is kept so it
-- can be restored. Nothing here cascades from thoughts or contexts: a notebook
-- follows its thought and comes back with it.

CREATE TABLE explorations (
  rid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  entry_id TEXT NOT NULL REFERENCES entries(id),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE TABLE exploration_notes (
  rid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  exploration_id TEXT NOT NULL REFERENCES explorations(id),
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;

-- A table of its own rather than rows of revisions: revisions carries a CHECK
-- on its entity types, and widening it would mean rebuilding that table.
CREATE TABLE exploration_note_revisions (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES exploration_notes(id),
  rev INTEGER NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_kind TEXT NOT NULL DEFAULT 'user',
  actor_identity TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
) STRICT;

CREATE UNIQUE INDEX explorations_by_entry ON explorations(entry_id)
  WHERE deleted_at IS NULL;
CREATE INDEX explorations_deleted ON explorations(deleted_at)
  WHERE deleted_at IS NOT NULL;
CREATE INDEX exploration_notes_by_exploration ON exploration_notes(exploration_id, position)
  WHERE deleted_at IS NULL;
CREATE INDEX exploration_notes_deleted ON exploration_notes(deleted_at)
  WHERE deleted_at IS NOT NULL;
CREATE INDEX exploration_note_revisions_by_note ON exploration_note_revisions(note_id, created_at);

CREATE TRIGGER exploration_note_revisions_no_update
BEFORE UPDATE ON exploration_note_revisions
BEGIN
  SELECT RAISE(ABORT, 'revisions are append-only');
END;

CREATE TRIGGER exploration_note_revisions_no_delete
BEFORE DELETE ON exploration_note_revisions
BEGIN
  SELECT RAISE(ABORT, 'revisions are append-only');
END;

CREATE TRIGGER explorations_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON explorations
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER exploration_notes_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON exploration_notes
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;
