-- Moving a thought makes a new, independent thought in the other context; the
-- original stays as a record of the move. moved_to names only the context,
-- and moved_at is NULL exactly when moved_to is.
ALTER TABLE entries ADD COLUMN moved_to TEXT REFERENCES contexts(id);
ALTER TABLE entries ADD COLUMN moved_at INTEGER;
