-- A highlight is a coloured span of a thought's stored Markdown, in UTF-16 code units, with
-- the text it covered. After an edit the core places it again; one whose text cannot be found
-- exactly once is kept with resolved = 0, never guessed and never dropped. The colour has no
-- CHECK: the core validates it, and more colours must not need a table rebuild.

CREATE TABLE highlights (
  rid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  entry_id TEXT NOT NULL REFERENCES entries(id),
  start_offset INTEGER NOT NULL CHECK (start_offset >= 0),
  end_offset INTEGER NOT NULL CHECK (end_offset > start_offset),
  quoted_text TEXT NOT NULL CHECK (length(quoted_text) > 0),
  color TEXT NOT NULL,
  resolved INTEGER NOT NULL DEFAULT 1 CHECK (resolved IN (0, 1)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE INDEX highlights_by_entry ON highlights(entry_id) WHERE deleted_at IS NULL;

CREATE TRIGGER highlights_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON highlights
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;
