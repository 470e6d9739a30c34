-- Who created each row (origin_*), who wrote each revision and each change (actor_*). Until
-- now only the person using the application could write to a vault, so the defaults are true
-- of every existing row. The kind ('user', 'assistant', 'agent', 'import', 'integration') has
-- no CHECK: any word that is not exactly 'user' reads as "not the user", and a CHECK could only
-- be widened by rebuilding the table. The identity is free text the core never interprets.

ALTER TABLE contexts ADD COLUMN origin_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE contexts ADD COLUMN origin_identity TEXT NOT NULL DEFAULT '';
ALTER TABLE entries ADD COLUMN origin_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE entries ADD COLUMN origin_identity TEXT NOT NULL DEFAULT '';
ALTER TABLE refs ADD COLUMN origin_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE refs ADD COLUMN origin_identity TEXT NOT NULL DEFAULT '';
ALTER TABLE links ADD COLUMN origin_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE links ADD COLUMN origin_identity TEXT NOT NULL DEFAULT '';
ALTER TABLE captures ADD COLUMN origin_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE captures ADD COLUMN origin_identity TEXT NOT NULL DEFAULT '';
ALTER TABLE checkpoints ADD COLUMN origin_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE checkpoints ADD COLUMN origin_identity TEXT NOT NULL DEFAULT '';
ALTER TABLE folders ADD COLUMN origin_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE folders ADD COLUMN origin_identity TEXT NOT NULL DEFAULT '';

ALTER TABLE revisions ADD COLUMN actor_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE revisions ADD COLUMN actor_identity TEXT NOT NULL DEFAULT '';
ALTER TABLE change_log ADD COLUMN actor_kind TEXT NOT NULL DEFAULT 'user';
ALTER TABLE change_log ADD COLUMN actor_identity TEXT NOT NULL DEFAULT '';

-- Whether a thing was the user's own has one stable answer however it is edited later.
-- Revisions and the change log need no such trigger: they are only ever appended to.
CREATE TRIGGER contexts_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON contexts
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER entries_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON entries
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER refs_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON refs
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER links_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON links
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER captures_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON captures
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER checkpoints_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON checkpoints
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER folders_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON folders
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;
