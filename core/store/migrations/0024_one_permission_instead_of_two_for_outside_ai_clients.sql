-- A context's own AI switch becomes the one permission for outside AI clients: with it on,
-- every registered client may read the context unless the user left it out for that client.
-- The vault now records the exception (an exclusion) rather than the rule (a grant). Access is:
-- the client is not removed, the context's AI is on, the context is neither archived nor
-- deleted, and the client has no live exclusion for it. ai_client_context_grants stays as the
-- history of what was shared before; nothing reads or writes it any more.
--
-- Exclusions are append-only: leaving a context out again is a new row, putting it back sets
-- revoked_at once. Turning a context's AI off and on changes nothing here, so exclusions come
-- back exactly as they were left.

CREATE TABLE ai_client_context_exclusions (
  id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL REFERENCES ai_clients(id),
  context_id TEXT NOT NULL REFERENCES contexts(id),
  created_at INTEGER NOT NULL,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT '',
  revoked_at INTEGER,
  revoked_kind TEXT NOT NULL DEFAULT '',
  revoked_identity TEXT NOT NULL DEFAULT ''
) STRICT;

CREATE INDEX ai_client_context_exclusions_by_client ON ai_client_context_exclusions(client_id, created_at);
CREATE UNIQUE INDEX ai_client_context_exclusions_live ON ai_client_context_exclusions(client_id, context_id)
  WHERE revoked_at IS NULL;

CREATE TRIGGER ai_client_context_exclusions_immutable
BEFORE UPDATE OF id, client_id, context_id, created_at, origin_kind, origin_identity
  ON ai_client_context_exclusions
BEGIN
  SELECT RAISE(ABORT, 'an exclusion is never changed, only lifted');
END;

CREATE TRIGGER ai_client_context_exclusions_lifted_final
BEFORE UPDATE ON ai_client_context_exclusions
WHEN OLD.revoked_at IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'a lifted exclusion stays lifted (a new one is a new row)');
END;

CREATE TRIGGER ai_client_context_exclusions_no_delete
BEFORE DELETE ON ai_client_context_exclusions
BEGIN
  SELECT RAISE(ABORT, 'an exclusion is lifted, never deleted');
END;

-- Carry over what the user explicitly unselected under grants: a pair of a client that is not
-- removed, with at least one withdrawn grant and no live one, becomes an exclusion dated by
-- its latest withdrawal. A pair with a live grant stays readable; a context never granted is
-- readable when its AI is on; removed clients read nothing and are left alone.
INSERT INTO ai_client_context_exclusions(id, client_id, context_id, created_at, origin_kind, origin_identity)
SELECT lower(hex(randomblob(16))), g.client_id, g.context_id, max(g.revoked_at), 'user',
       'migration 0024 (a grant you withdrew)'
FROM ai_client_context_grants g
JOIN ai_clients c ON c.id = g.client_id
WHERE c.revoked_at IS NULL
GROUP BY g.client_id, g.context_id
HAVING count(g.revoked_at) > 0 AND count(g.revoked_at) = count(*);
