-- A proposal from an AI client is one record (its exploration_generations row and the
-- exploration_note_proposals under it) that every context it draws on can reach. Proposals can
-- be marked seen and set aside without losing them, the user can place their notes without
-- touching what was proposed, a retried or repeated request finds its proposal instead of
-- making another, and once decided a proposal is frozen. Generations and proposed notes can no
-- longer be deleted.

-- The old decided-final rule missed 'partly_applied' and would have refused marking a decided
-- proposal seen or archived; it comes back in a new form at the end, after the updates below.
DROP TRIGGER exploration_generations_decided_final;

-- seen_at NULL: new, unread. archived_at NULL: active. request_id is the client's own id for
-- the request, unique per client; content_hash finds an identical proposal still waiting.
ALTER TABLE exploration_generations ADD COLUMN seen_at INTEGER;
ALTER TABLE exploration_generations ADD COLUMN archived_at INTEGER;
ALTER TABLE exploration_generations ADD COLUMN request_id TEXT;
ALTER TABLE exploration_generations ADD COLUMN content_hash TEXT;

-- Where the user placed a note; with placed = 0 it stays where it was proposed, and what was
-- proposed (parent_proposal_id, position) is never rewritten.
ALTER TABLE exploration_note_proposals ADD COLUMN placed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE exploration_note_proposals ADD COLUMN placed_parent TEXT;
ALTER TABLE exploration_note_proposals ADD COLUMN placed_position INTEGER;

-- The contexts a proposal draws on: written once when the proposal is made, never changed.
-- role is 'origin' (the first context it cited) or 'contributing'.
CREATE TABLE exploration_generation_contexts (
  generation_id TEXT NOT NULL REFERENCES exploration_generations(id),
  context_id TEXT NOT NULL REFERENCES contexts(id),
  role TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (generation_id, context_id)
) STRICT;

CREATE INDEX exploration_generation_contexts_by_context
  ON exploration_generation_contexts(context_id, generation_id);

CREATE TRIGGER exploration_generation_contexts_no_update
BEFORE UPDATE ON exploration_generation_contexts
BEGIN
  SELECT RAISE(ABORT, 'what a proposal draws on is never changed');
END;

CREATE TRIGGER exploration_generation_contexts_no_delete
BEFORE DELETE ON exploration_generation_contexts
BEGIN
  SELECT RAISE(ABORT, 'what a proposal draws on is never deleted');
END;

-- The proposals of AI clients already made: the origin context first, then each id listed
-- under "$.sources" of the scope that names a context (live or not), at its array index. A
-- context already present keeps its first row. A scope that is not valid JSON, or has no
-- array there, contributes nothing rather than failing the upgrade.
INSERT OR IGNORE INTO exploration_generation_contexts(generation_id, context_id, role, position, created_at)
SELECT g.id, g.context_id, 'origin', 0, g.created_at
FROM exploration_generations g
WHERE g.provider = 'mcp';

INSERT OR IGNORE INTO exploration_generation_contexts(generation_id, context_id, role, position, created_at)
SELECT g.id, c.id, 'contributing', s.key, g.created_at
FROM exploration_generations g
JOIN json_each(
       CASE WHEN json_valid(g.scope) AND json_type(g.scope, '$.sources') = 'array'
            THEN g.scope ELSE '{"sources":[]}' END,
       '$.sources') s
JOIN contexts c ON c.id = s.value AND s.type = 'text'
WHERE g.provider = 'mcp'
ORDER BY g.id, s.key;

-- Proposals already in the vault count as seen, and a discarded one is set aside.
UPDATE exploration_generations SET seen_at = updated_at WHERE provider = 'mcp';

UPDATE exploration_generations SET archived_at = coalesce(decided_at, updated_at)
WHERE provider = 'mcp' AND status = 'discarded';

CREATE UNIQUE INDEX exploration_generations_request ON exploration_generations(connection_id, request_id)
  WHERE request_id IS NOT NULL;
CREATE INDEX exploration_generations_content ON exploration_generations(connection_id, content_hash)
  WHERE content_hash IS NOT NULL;
CREATE INDEX exploration_generations_unread ON exploration_generations(provider, seen_at, archived_at)
  WHERE provider = 'mcp';

CREATE TRIGGER exploration_generations_request_immutable
BEFORE UPDATE OF request_id, content_hash ON exploration_generations
WHEN NEW.request_id IS NOT OLD.request_id OR NEW.content_hash IS NOT OLD.content_hash
BEGIN
  SELECT RAISE(ABORT, 'what identifies a request is never changed');
END;

-- Once saved (wholly or partly) or discarded, only seen_at, archived_at, updated_at and rev
-- may still change; the other columns are frozen here or by the older triggers.
CREATE TRIGGER exploration_generations_decided_final
BEFORE UPDATE ON exploration_generations
WHEN OLD.status IN ('applied', 'partly_applied', 'discarded')
  AND (NEW.status IS NOT OLD.status
    OR NEW.exploration_id IS NOT OLD.exploration_id
    OR NEW.title IS NOT OLD.title
    OR NEW.edited_title IS NOT OLD.edited_title
    OR NEW.manifest IS NOT OLD.manifest
    OR NEW.findings IS NOT OLD.findings
    OR NEW.stop_reason IS NOT OLD.stop_reason
    OR NEW.error IS NOT OLD.error
    OR NEW.decided_at IS NOT OLD.decided_at
    OR NEW.budget_tokens IS NOT OLD.budget_tokens
    OR NEW.output_tokens_max IS NOT OLD.output_tokens_max)
BEGIN
  SELECT RAISE(ABORT, 'a conversion or proposal that was saved or discarded is never changed');
END;

CREATE TRIGGER exploration_generations_no_delete
BEFORE DELETE ON exploration_generations
BEGIN
  SELECT RAISE(ABORT, 'what was asked for and decided is never deleted');
END;

CREATE TRIGGER exploration_note_proposals_no_delete
BEFORE DELETE ON exploration_note_proposals
BEGIN
  SELECT RAISE(ABORT, 'what was proposed is never deleted');
END;
