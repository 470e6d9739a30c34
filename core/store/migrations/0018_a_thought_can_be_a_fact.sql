-- A fact is something the user keeps as a reference: their own
-- classification, handled like any other thought. The upgrade code that
-- follows this script loosens the CHECK on entries.kind to admit 'fact'.

-- The marked thoughts that Knowledge lists now include facts.
DROP INDEX entries_marked;
CREATE INDEX entries_marked ON entries(created_at, id)
  WHERE deleted_at IS NULL AND kind IN ('question', 'decision', 'action', 'insight', 'fact');
