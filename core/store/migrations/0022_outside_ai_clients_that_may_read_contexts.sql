-- Outside AI clients the user registers, the contexts granted to them and a log of every call
-- they make. A client's secret token is not stored here: it lives in the system keychain.
-- Removing a client (revoked_at) is final and ends all its access at once. Grants are
-- append-only: withdrawing one sets revoked_at once, and nothing here is ever deleted.

CREATE TABLE ai_clients (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL CHECK (length(name) BETWEEN 1 AND 80),
  kind TEXT NOT NULL DEFAULT 'mcp',
  may_propose INTEGER NOT NULL DEFAULT 0 CHECK (may_propose IN (0, 1)),
  created_at INTEGER NOT NULL,
  revoked_at INTEGER,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;

-- A grant counts only while the context's own AI switch is on and the context is neither
-- archived nor deleted; the reader checks that in the same transaction as the data.
CREATE TABLE ai_client_context_grants (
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

-- client_id has no foreign key, so every call can be logged, whichever client it names.
-- subjects is a JSON array of the ids the call was given; outcome is 'ok' or 'refused'.
CREATE TABLE ai_client_access_log (
  id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL,
  tool TEXT NOT NULL,
  subjects TEXT NOT NULL DEFAULT '[]',
  outcome TEXT NOT NULL DEFAULT 'ok',
  at INTEGER NOT NULL
) STRICT;

CREATE INDEX ai_client_context_grants_by_client ON ai_client_context_grants(client_id, created_at);
CREATE UNIQUE INDEX ai_client_context_grants_live ON ai_client_context_grants(client_id, context_id)
  WHERE revoked_at IS NULL;
CREATE INDEX ai_client_access_log_by_time ON ai_client_access_log(at);
CREATE INDEX ai_client_access_log_by_client ON ai_client_access_log(client_id, at);

-- A client changes only by its removal and its permission to propose.
CREATE TRIGGER ai_clients_written_immutable
BEFORE UPDATE OF id, name, kind, created_at, origin_kind, origin_identity ON ai_clients
BEGIN
  SELECT RAISE(ABORT, 'a registered client is never changed, only removed');
END;

CREATE TRIGGER ai_clients_removed_final
BEFORE UPDATE ON ai_clients
WHEN OLD.revoked_at IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'a removed client stays removed');
END;

CREATE TRIGGER ai_clients_no_delete
BEFORE DELETE ON ai_clients
BEGIN
  SELECT RAISE(ABORT, 'a client is removed, never deleted');
END;

CREATE TRIGGER ai_client_context_grants_immutable
BEFORE UPDATE OF id, client_id, context_id, created_at, origin_kind, origin_identity
  ON ai_client_context_grants
BEGIN
  SELECT RAISE(ABORT, 'a grant is never changed, only withdrawn');
END;

CREATE TRIGGER ai_client_context_grants_withdrawn_final
BEFORE UPDATE ON ai_client_context_grants
WHEN OLD.revoked_at IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'a withdrawn grant stays withdrawn');
END;

CREATE TRIGGER ai_client_context_grants_no_delete
BEFORE DELETE ON ai_client_context_grants
BEGIN
  SELECT RAISE(ABORT, 'a grant is withdrawn, never deleted');
END;

CREATE TRIGGER ai_client_access_log_no_update
BEFORE UPDATE ON ai_client_access_log
BEGIN
  SELECT RAISE(ABORT, 'the access log is append-only');
END;

CREATE TRIGGER ai_client_access_log_no_delete
BEFORE DELETE ON ai_client_access_log
BEGIN
  SELECT RAISE(ABORT, 'the access log is append-only');
END;
