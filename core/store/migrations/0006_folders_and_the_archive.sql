-- Folders group contexts (a tree the services keep at most 3 levels deep), and the Archive
-- holds contexts and folders put away. archived_at is when a thing was put away (NULL: not
-- archived); archiving keeps folder_id and parent_id so that a restore puts things back where
-- they were. Folders are structure, not content: no revisions, no search index. Existing
-- contexts stay at the top level and not archived.

CREATE TABLE folders (
  rid INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  parent_id TEXT REFERENCES folders(id),
  name TEXT NOT NULL CHECK (length(trim(name)) > 0),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  archived_at INTEGER,
  deleted_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1,
  CHECK (parent_id IS NULL OR parent_id <> id)
) STRICT;

CREATE INDEX folders_by_parent ON folders(parent_id) WHERE deleted_at IS NULL;

-- Side by side, two folders in use cannot share a name, ignoring case; an archived folder may
-- share the name of a live one (a restore renames it when it would clash).
CREATE UNIQUE INDEX folders_unique_name ON folders(ifnull(parent_id, ''), name COLLATE NOCASE)
  WHERE deleted_at IS NULL AND archived_at IS NULL;

ALTER TABLE contexts ADD COLUMN folder_id TEXT REFERENCES folders(id);
ALTER TABLE contexts ADD COLUMN archived_at INTEGER;

CREATE INDEX contexts_by_folder ON contexts(folder_id) WHERE folder_id IS NOT NULL AND deleted_at IS NULL;
CREATE INDEX contexts_archived ON contexts(archived_at) WHERE archived_at IS NOT NULL AND deleted_at IS NULL;

CREATE TRIGGER folders_parent_rules_insert
BEFORE INSERT ON folders
WHEN NEW.parent_id IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'a folder cannot be placed in a folder that was deleted')
  WHERE EXISTS (SELECT 1 FROM folders WHERE id = NEW.parent_id AND deleted_at IS NOT NULL);
  SELECT RAISE(ABORT, 'a folder cannot be placed in a folder that is in the Archive')
  WHERE NEW.archived_at IS NULL
    AND EXISTS (SELECT 1 FROM folders WHERE id = NEW.parent_id AND archived_at IS NOT NULL);
END;

-- Triggers cannot recurse, so the loop test walks a fixed five folders up from the new parent
-- (the parent and four ancestors), more than the three levels the services allow.
CREATE TRIGGER folders_parent_rules_update
BEFORE UPDATE OF parent_id, archived_at ON folders
WHEN NEW.parent_id IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'a folder cannot be placed inside itself or one of its own folders')
  WHERE EXISTS (
    SELECT 1
    FROM folders f1
    LEFT JOIN folders f2 ON f2.id = f1.parent_id
    LEFT JOIN folders f3 ON f3.id = f2.parent_id
    LEFT JOIN folders f4 ON f4.id = f3.parent_id
    LEFT JOIN folders f5 ON f5.id = f4.parent_id
    WHERE f1.id = NEW.parent_id
      AND NEW.id IN (f1.id, f2.id, f3.id, f4.id, f5.id)
  );
  SELECT RAISE(ABORT, 'a folder cannot be placed in a folder that was deleted')
  WHERE NEW.deleted_at IS NULL
    AND EXISTS (SELECT 1 FROM folders WHERE id = NEW.parent_id AND deleted_at IS NOT NULL);
  SELECT RAISE(ABORT, 'a folder cannot be placed in a folder that is in the Archive')
  WHERE NEW.archived_at IS NULL AND NEW.deleted_at IS NULL
    AND EXISTS (SELECT 1 FROM folders WHERE id = NEW.parent_id AND archived_at IS NOT NULL);
END;

CREATE TRIGGER contexts_folder_rules_insert
BEFORE INSERT ON contexts
WHEN NEW.folder_id IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'a context cannot be placed in a folder that was deleted')
  WHERE EXISTS (SELECT 1 FROM folders WHERE id = NEW.folder_id AND deleted_at IS NOT NULL);
  SELECT RAISE(ABORT, 'a context cannot be placed in a folder that is in the Archive')
  WHERE NEW.archived_at IS NULL
    AND EXISTS (SELECT 1 FROM folders WHERE id = NEW.folder_id AND archived_at IS NOT NULL);
END;

-- Tombstoning a context is not checked: a context can be deleted whatever its folder's state.
CREATE TRIGGER contexts_folder_rules_update
BEFORE UPDATE OF folder_id, archived_at ON contexts
WHEN NEW.folder_id IS NOT NULL AND NEW.deleted_at IS NULL
BEGIN
  SELECT RAISE(ABORT, 'a context cannot be placed in a folder that was deleted')
  WHERE EXISTS (SELECT 1 FROM folders WHERE id = NEW.folder_id AND deleted_at IS NOT NULL);
  SELECT RAISE(ABORT, 'a context cannot be placed in a folder that is in the Archive')
  WHERE NEW.archived_at IS NULL
    AND EXISTS (SELECT 1 FROM folders WHERE id = NEW.folder_id AND archived_at IS NOT NULL);
END;
