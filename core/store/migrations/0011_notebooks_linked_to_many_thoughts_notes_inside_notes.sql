-- A notebook can be linked to any number of thoughts and a thought to any
-- number of notebooks; a note can hold notes. This script only adds: the
-- upgrade code that runs with it links every existing notebook to its former
-- thought, titles it, and then drops explorations.entry_id with its index.

-- One row per (notebook, thought) pair, ever: unlinking sets deleted_at and
-- linking again clears it, so a pair is never doubled.
CREATE TABLE exploration_thought_links (
  id TEXT NOT NULL UNIQUE,
  exploration_id TEXT NOT NULL REFERENCES explorations(id),
  thought_id TEXT NOT NULL REFERENCES entries(id),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (exploration_id, thought_id)
) STRICT;

CREATE INDEX exploration_thought_links_by_thought ON exploration_thought_links(thought_id)
  WHERE deleted_at IS NULL;

CREATE TRIGGER exploration_thought_links_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON exploration_thought_links
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER exploration_thought_links_pair_immutable
BEFORE UPDATE OF id, exploration_id, thought_id ON exploration_thought_links
BEGIN
  SELECT RAISE(ABORT, 'a link is never pointed somewhere else');
END;

-- Every existing notebook takes the default first; the upgrade code then gives
-- it the title of its thought.
ALTER TABLE explorations ADD COLUMN title TEXT NOT NULL DEFAULT 'Untitled notebook';

-- NULL: at the top level of the notebook. From here on position orders a note
-- among its siblings.
ALTER TABLE exploration_notes ADD COLUMN parent_id TEXT REFERENCES exploration_notes(id);

DROP INDEX exploration_notes_by_exploration;
CREATE INDEX exploration_notes_by_parent ON exploration_notes(exploration_id, parent_id, position)
  WHERE deleted_at IS NULL;

CREATE TRIGGER exploration_notes_parent_on_insert
BEFORE INSERT ON exploration_notes
WHEN NEW.parent_id IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'a note cannot be inside itself')
  WHERE NEW.parent_id = NEW.id;
  SELECT RAISE(ABORT, 'a note stays in its own notebook')
  WHERE EXISTS (
    SELECT 1 FROM exploration_notes
    WHERE id = NEW.parent_id AND exploration_id <> NEW.exploration_id
  );
END;

-- The walk up from the new parent stops at a note without parent; UNION drops
-- repeats, so a damaged cycle cannot make it run for ever.
CREATE TRIGGER exploration_notes_parent_on_update
BEFORE UPDATE OF parent_id, exploration_id ON exploration_notes
BEGIN
  SELECT RAISE(ABORT, 'a note stays in its own notebook')
  WHERE NEW.exploration_id IS NOT OLD.exploration_id;
  SELECT RAISE(ABORT, 'a note stays in its own notebook')
  WHERE NEW.parent_id IS NOT NULL AND EXISTS (
    SELECT 1 FROM exploration_notes
    WHERE id = NEW.parent_id AND exploration_id <> NEW.exploration_id
  );
  SELECT RAISE(ABORT, 'a note cannot be inside itself')
  WHERE NEW.parent_id IS NOT NULL AND NEW.id IN (
    WITH RECURSIVE ancestors(id) AS (
      SELECT NEW.parent_id
      UNION
      SELECT n.parent_id FROM exploration_notes AS n
      JOIN ancestors AS a ON n.id = a.id
      WHERE n.parent_id IS NOT NULL
    )
    SELECT id FROM ancestors
  );
END;
