-- A conversion turns a context into a notebook draft with AI, which the user
-- reviews. These tables keep what was asked and what came back, the draft,
-- where every note came from, and which contexts feed a notebook; two search
-- indexes cover notebooks and their notes. No existing row is rewritten.

-- One row per (notebook, context) pair, ever: soft delete and revival, and
-- the pair never changes.
CREATE TABLE exploration_contexts (
  id TEXT NOT NULL UNIQUE,
  exploration_id TEXT NOT NULL REFERENCES explorations(id),
  context_id TEXT NOT NULL REFERENCES contexts(id),
  role TEXT NOT NULL DEFAULT 'source',
  -- Kept for bringing the notebook up to date with the context later.
  synced_seq INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (exploration_id, context_id)
) STRICT;

-- One row per conversion, and per proposal an outside AI client sends
-- (provider 'mcp'). exploration_id is NULL while it drafts a new notebook.
CREATE TABLE exploration_generations (
  id TEXT PRIMARY KEY,
  exploration_id TEXT REFERENCES explorations(id),
  context_id TEXT NOT NULL REFERENCES contexts(id),
  method TEXT NOT NULL,
  prompt_version TEXT NOT NULL DEFAULT '',
  scope TEXT NOT NULL,
  status TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  edited_title TEXT,
  connection_id TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL DEFAULT '',
  endpoint TEXT NOT NULL DEFAULT '',
  reach TEXT,
  requested_model TEXT NOT NULL DEFAULT '',
  budget_tokens INTEGER NOT NULL DEFAULT 0,
  output_tokens_max INTEGER NOT NULL DEFAULT 0,
  manifest TEXT NOT NULL DEFAULT '',
  findings TEXT NOT NULL DEFAULT '[]',
  stop_reason TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  decided_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;

-- The draft, one row per section. What the model wrote never changes; the
-- user's edits and exclusions sit beside it until the draft is decided.
CREATE TABLE exploration_note_proposals (
  id TEXT PRIMARY KEY,
  generation_id TEXT NOT NULL REFERENCES exploration_generations(id),
  exploration_id TEXT REFERENCES explorations(id),
  op TEXT NOT NULL,
  target_note_id TEXT REFERENCES exploration_notes(id),
  parent_proposal_id TEXT REFERENCES exploration_note_proposals(id),
  parent_note_id TEXT REFERENCES exploration_notes(id),
  position INTEGER NOT NULL DEFAULT 0,
  base_rev INTEGER,
  base_hash TEXT,
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  edited_title TEXT,
  edited_body TEXT,
  included INTEGER NOT NULL DEFAULT 1 CHECK (included IN (0, 1)),
  sources TEXT NOT NULL DEFAULT '[]',
  findings TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL,
  decided_at INTEGER,
  decided_kind TEXT NOT NULL DEFAULT '',
  decided_identity TEXT NOT NULL DEFAULT '',
  result_note_id TEXT REFERENCES exploration_notes(id),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;

-- Where a note's text came from, with the version that was read; append-only.
CREATE TABLE exploration_note_sources (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES exploration_notes(id),
  generation_id TEXT REFERENCES exploration_generations(id),
  source_type TEXT NOT NULL,
  source_id TEXT NOT NULL,
  source_rev INTEGER,
  context_id TEXT,
  quoted_text TEXT NOT NULL DEFAULT '',
  start_offset INTEGER,
  end_offset INTEGER,
  actor_kind TEXT NOT NULL DEFAULT 'user',
  actor_identity TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  CHECK ((start_offset IS NULL) = (end_offset IS NULL))
) STRICT;

-- One row per request a conversion makes. Written while it streams, never
-- changed once it has ended; a retry is a new row.
CREATE TABLE synthesis_chunks (
  id TEXT PRIMARY KEY,
  generation_id TEXT NOT NULL REFERENCES exploration_generations(id),
  stage TEXT NOT NULL,
  level INTEGER NOT NULL,
  ordinal INTEGER NOT NULL,
  attempt INTEGER NOT NULL DEFAULT 1,
  input_hash TEXT NOT NULL,
  members TEXT NOT NULL,
  manifest TEXT NOT NULL DEFAULT '',
  output TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  stop_reason TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL DEFAULT '',
  requested_model TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  input_tokens INTEGER,
  output_tokens INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (generation_id, stage, level, ordinal, attempt)
) STRICT;

-- The user's answer, for one conversion, about another context whose saved
-- AI setting does not cover it. Not a permission: only the conversion it
-- names reads it. Append-only.
CREATE TABLE exploration_generation_approvals (
  id TEXT PRIMARY KEY,
  generation_id TEXT NOT NULL REFERENCES exploration_generations(id),
  context_id TEXT NOT NULL REFERENCES contexts(id),
  connection_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  reach TEXT NOT NULL,
  decision TEXT NOT NULL,
  reason TEXT NOT NULL,
  actor_kind TEXT NOT NULL DEFAULT 'user',
  actor_identity TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
) STRICT;

-- SHA-256 of a note's title and text as a conversion wrote it; NULL when no
-- conversion wrote it or the user edited it in the draft. A note whose text
-- differs from it has been edited by the user.
ALTER TABLE exploration_notes ADD COLUMN generated_hash TEXT;

CREATE INDEX exploration_contexts_by_context ON exploration_contexts(context_id)
  WHERE deleted_at IS NULL;
CREATE INDEX exploration_generations_by_context ON exploration_generations(context_id, created_at);
CREATE INDEX exploration_generations_open ON exploration_generations(status, updated_at)
  WHERE status IN ('running', 'review', 'stopped', 'failed');
CREATE INDEX exploration_note_proposals_by_generation ON exploration_note_proposals(generation_id, position);
CREATE INDEX exploration_note_sources_by_note ON exploration_note_sources(note_id);
CREATE INDEX exploration_note_sources_by_source ON exploration_note_sources(source_type, source_id);
CREATE INDEX synthesis_chunks_by_hash ON synthesis_chunks(input_hash);
-- At most one request of a conversion is under way, whatever code writes.
CREATE UNIQUE INDEX synthesis_chunks_streaming ON synthesis_chunks(generation_id)
  WHERE status = 'streaming';
CREATE INDEX exploration_generation_approvals_by_generation
  ON exploration_generation_approvals(generation_id, context_id, created_at);

CREATE TRIGGER exploration_contexts_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON exploration_contexts
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER exploration_contexts_pair_immutable
BEFORE UPDATE OF id, exploration_id, context_id ON exploration_contexts
BEGIN
  SELECT RAISE(ABORT, 'a link is never pointed somewhere else');
END;

CREATE TRIGGER exploration_generations_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON exploration_generations
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER exploration_generations_asked_immutable
BEFORE UPDATE OF id, context_id, method, prompt_version, scope, connection_id, provider,
                 endpoint, reach, requested_model, created_at ON exploration_generations
BEGIN
  SELECT RAISE(ABORT, 'what a conversion asked for is never changed');
END;

CREATE TRIGGER exploration_generations_decided_final
BEFORE UPDATE ON exploration_generations
WHEN OLD.status IN ('applied', 'discarded')
BEGIN
  SELECT RAISE(ABORT, 'a conversion that was approved or discarded is never changed');
END;

CREATE TRIGGER exploration_note_proposals_origin_immutable
BEFORE UPDATE OF origin_kind, origin_identity ON exploration_note_proposals
BEGIN
  SELECT RAISE(ABORT, 'who created something is never changed');
END;

CREATE TRIGGER exploration_note_proposals_written_immutable
BEFORE UPDATE OF id, generation_id, op, target_note_id, parent_proposal_id, parent_note_id,
                 position, base_rev, base_hash, title, body, sources, findings, created_at
                 ON exploration_note_proposals
BEGIN
  SELECT RAISE(ABORT, 'what was proposed is never changed');
END;

CREATE TRIGGER exploration_note_proposals_decided_final
BEFORE UPDATE ON exploration_note_proposals
WHEN OLD.status <> 'pending'
BEGIN
  SELECT RAISE(ABORT, 'a decided proposal is never changed');
END;

CREATE TRIGGER exploration_note_sources_no_update
BEFORE UPDATE ON exploration_note_sources
BEGIN
  SELECT RAISE(ABORT, 'where a note came from is never changed');
END;

CREATE TRIGGER exploration_note_sources_no_delete
BEFORE DELETE ON exploration_note_sources
BEGIN
  SELECT RAISE(ABORT, 'where a note came from is never removed');
END;

CREATE TRIGGER synthesis_chunks_asked_immutable
BEFORE UPDATE OF id, generation_id, stage, level, ordinal, attempt, input_hash, members,
                 manifest, provider, requested_model, created_at ON synthesis_chunks
BEGIN
  SELECT RAISE(ABORT, 'what a request asked is never changed');
END;

CREATE TRIGGER synthesis_chunks_ended_immutable
BEFORE UPDATE ON synthesis_chunks
WHEN OLD.status NOT IN ('pending', 'streaming')
BEGIN
  SELECT RAISE(ABORT, 'a finished request is never changed');
END;

CREATE TRIGGER synthesis_chunks_no_delete
BEFORE DELETE ON synthesis_chunks
BEGIN
  SELECT RAISE(ABORT, 'the record of what was sent is never removed');
END;

-- Only the person at the computer answers for a context.
CREATE TRIGGER exploration_generation_approvals_rules
BEFORE INSERT ON exploration_generation_approvals
BEGIN
  SELECT RAISE(ABORT, 'only you can answer for a context')
  WHERE NEW.actor_kind IS NOT 'user';
  SELECT RAISE(ABORT, 'unknown answer')
  WHERE NEW.decision NOT IN ('allowed_once', 'declined');
END;

CREATE TRIGGER exploration_generation_approvals_no_update
BEFORE UPDATE ON exploration_generation_approvals
BEGIN
  SELECT RAISE(ABORT, 'an answer is never changed');
END;

CREATE TRIGGER exploration_generation_approvals_no_delete
BEFORE DELETE ON exploration_generation_approvals
BEGIN
  SELECT RAISE(ABORT, 'an answer is never removed');
END;

-- Both search indexes are kept by triggers that fire only on the columns they
-- index, so the frequent saves of other columns leave them alone. They hold
-- live rows only.
CREATE VIRTUAL TABLE exploration_notes_fts USING fts5(
  title,
  body,
  content='exploration_notes',
  content_rowid='rid',
  tokenize='unicode61 remove_diacritics 2',
  prefix='2 3'
);

CREATE TRIGGER exploration_notes_fts_ai
AFTER INSERT ON exploration_notes
WHEN NEW.deleted_at IS NULL
BEGIN
  INSERT INTO exploration_notes_fts(rowid, title, body) VALUES (NEW.rid, NEW.title, NEW.body);
END;

CREATE TRIGGER exploration_notes_fts_au
AFTER UPDATE OF title, body, deleted_at ON exploration_notes
BEGIN
  INSERT INTO exploration_notes_fts(exploration_notes_fts, rowid, title, body)
    SELECT 'delete', OLD.rid, OLD.title, OLD.body WHERE OLD.deleted_at IS NULL;
  INSERT INTO exploration_notes_fts(rowid, title, body)
    SELECT NEW.rid, NEW.title, NEW.body WHERE NEW.deleted_at IS NULL;
END;

CREATE TRIGGER exploration_notes_fts_ad
AFTER DELETE ON exploration_notes
BEGIN
  INSERT INTO exploration_notes_fts(exploration_notes_fts, rowid, title, body)
    SELECT 'delete', OLD.rid, OLD.title, OLD.body WHERE OLD.deleted_at IS NULL;
END;

INSERT INTO exploration_notes_fts(rowid, title, body)
  SELECT rid, title, body FROM exploration_notes WHERE deleted_at IS NULL;

CREATE VIRTUAL TABLE explorations_fts USING fts5(
  title,
  content='explorations',
  content_rowid='rid',
  tokenize='unicode61 remove_diacritics 2',
  prefix='2 3'
);

CREATE TRIGGER explorations_fts_ai
AFTER INSERT ON explorations
WHEN NEW.deleted_at IS NULL
BEGIN
  INSERT INTO explorations_fts(rowid, title) VALUES (NEW.rid, NEW.title);
END;

CREATE TRIGGER explorations_fts_au
AFTER UPDATE OF title, deleted_at ON explorations
BEGIN
  INSERT INTO explorations_fts(explorations_fts, rowid, title)
    SELECT 'delete', OLD.rid, OLD.title WHERE OLD.deleted_at IS NULL;
  INSERT INTO explorations_fts(rowid, title)
    SELECT NEW.rid, NEW.title WHERE NEW.deleted_at IS NULL;
END;

CREATE TRIGGER explorations_fts_ad
AFTER DELETE ON explorations
BEGIN
  INSERT INTO explorations_fts(explorations_fts, rowid, title)
    SELECT 'delete', OLD.rid, OLD.title WHERE OLD.deleted_at IS NULL;
END;

INSERT INTO explorations_fts(rowid, title)
  SELECT rid, title FROM explorations WHERE deleted_at IS NULL;
