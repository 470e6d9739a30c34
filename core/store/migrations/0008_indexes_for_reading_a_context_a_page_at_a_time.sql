-- Indexes only: older queries keep working, with other plans.

-- A context's thoughts in the order they are shown; a page of the stream is a range of it.
CREATE INDEX entries_by_context_time ON entries(context_id, created_at, id) WHERE deleted_at IS NULL;

-- The marked thoughts, newest first.
CREATE INDEX entries_marked ON entries(created_at, id)
  WHERE deleted_at IS NULL AND kind IN ('question','decision','action','insight');

-- What was closed since the last checkpoint.
CREATE INDEX entries_resolved ON entries(context_id, resolved_at)
  WHERE resolved_at IS NOT NULL AND deleted_at IS NULL;

-- Recently deleted things: these hold only tombstoned rows, so they stay small.
CREATE INDEX entries_deleted ON entries(deleted_at) WHERE deleted_at IS NOT NULL;
CREATE INDEX contexts_deleted ON contexts(deleted_at) WHERE deleted_at IS NOT NULL;
CREATE INDEX captures_deleted ON captures(deleted_at) WHERE deleted_at IS NOT NULL;
