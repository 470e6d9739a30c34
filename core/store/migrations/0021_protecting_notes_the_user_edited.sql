-- A draft that would replace a generated note the user has since edited may
-- apply only the change the user looked at and accepted. The hash covers the
-- note's text being replaced and the text replacing it, so a later edit of
-- either invalidates the acceptance. These are the user's decision, like
-- included, so the written-fields trigger leaves them alone; a decided
-- proposal stays final all the same.
ALTER TABLE exploration_note_proposals ADD COLUMN accepted_diff_hash TEXT;
ALTER TABLE exploration_note_proposals ADD COLUMN accepted_diff_at INTEGER;
