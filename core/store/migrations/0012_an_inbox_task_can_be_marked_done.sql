-- When an Inbox task was marked done; NULL: not done. Independent of where the
-- task is (triage_state) and of deletion, so archiving, deleting and restoring
-- never change it.
ALTER TABLE captures ADD COLUMN done_at INTEGER;
