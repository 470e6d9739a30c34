#pragma once
// Checkpoints: the records, the stored snapshot (format version 1) with its writer and its
// reader, the content hash and the JSON of a checkpoint and of its list line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/codecs.h"
#include "store/connection.h"

namespace qm::services {

using store::CheckpointKind;

// The context's texts when the checkpoint was made.
struct SnapContext {
  std::string title;
  std::string description;
  std::optional<store::Finished> finished;
  std::string current_state;
  std::string next_action;
  std::string scratchpad;
  std::string outcome;
};

struct SnapEntry {
  std::string id;
  store::EntryKind kind = store::EntryKind::Thought;
  std::string body;
  std::string rationale;
  store::EntryState state = store::EntryState::Open;
  bool in_progress = false;  // written only when true
};

struct SnapRef {
  std::string id;
  store::RefKind kind = store::RefKind::Url;
  std::string title;
  std::string locator;
};

struct CheckpointSnapshot {
  int64_t v = 1;
  std::string content_hash;  // empty when the stored snapshot has none
  SnapContext context;
  std::vector<SnapEntry> open_questions;
  std::vector<SnapEntry> active_decisions;
  std::vector<SnapEntry> open_actions;
  std::vector<SnapEntry> entries_since_previous;
  std::vector<SnapRef> refs;
};

struct Checkpoint {
  std::string id;
  std::string context_id;
  CheckpointKind kind = CheckpointKind::Manual;
  std::string note;
  CheckpointSnapshot snapshot;
  int64_t created_at = 0;
  store::Origin origin;
};

struct CheckpointSummary {
  std::string id;
  std::string context_id;
  CheckpointKind kind = CheckpointKind::Manual;
  std::string note;
  int64_t created_at = 0;
};

// The snapshot object in the exact compact form that the content hash depends on.
void write_checkpoint_snapshot(json::Writer& w, const CheckpointSnapshot& s);
void write_snap_context(json::Writer& w, const SnapContext& c);
void write_snap_entry(json::Writer& w, const SnapEntry& e);
void write_snap_ref(json::Writer& w, const SnapRef& r);

// One JSON value, white space around it allowed; unknown keys skipped at every level; a key
// twice, a wrong JSON type, an unknown code or a missing required key fails.
CoreResult<CheckpointSnapshot> parse_checkpoint_snapshot(std::string_view text);

// SHA-256 (hex) of the compact array [context, entries, refs].
std::string snapshot_content_hash(const SnapContext& context, const std::vector<SnapEntry>& entries,
                                  const std::vector<SnapRef>& refs);

// Maps one row of store::kCheckpointColumns (the snapshot first).
CoreResult<Checkpoint> checkpoint_row(const store::Statement& st);
// Maps one row of "id, context_id, kind, note, created_at".
CoreResult<CheckpointSummary> checkpoint_summary_row(const store::Statement& st);
CoreResult<std::vector<CheckpointSummary>> collect_checkpoint_summaries(store::Statement& rows);

// {"id","context_id","kind","note","snapshot":{...},"created_at","origin"}
void write_checkpoint_json(json::Writer& w, const Checkpoint& c);
// {"id","context_id","kind","note","created_at"}
void write_checkpoint_summary(json::Writer& w, const CheckpointSummary& s);
void write_checkpoint_summaries(json::Writer& w, const std::vector<CheckpointSummary>& list);

}  // namespace qm::services
