-- The Archive holds contexts and Inbox tasks only. A notebook is in Knowledge or not; one that
-- was put in the Archive becomes not in Knowledge, with its notes, sources and revisions as
-- they were. It was never in the search index, so that needs no change. SQLite cannot change
-- the CHECK on destination, so 'archive' stays a value the column accepts and two triggers
-- refuse it.

UPDATE explorations SET destination = NULL WHERE destination = 'archive';

CREATE TRIGGER explorations_never_archived_insert
BEFORE INSERT ON explorations
WHEN NEW.destination = 'archive'
BEGIN
  SELECT RAISE(ABORT, 'a notebook cannot be archived');
END;

CREATE TRIGGER explorations_never_archived_update
BEFORE UPDATE OF destination ON explorations
WHEN NEW.destination = 'archive'
BEGIN
  SELECT RAISE(ABORT, 'a notebook cannot be archived');
END;
