#pragma once
// The resume brief: where a context stood at its newest checkpoint and what happened since.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "services/attachments/ref_record.h"
#include "services/contexts/checkpoint.h"
#include "services/contexts/context.h"
#include "services/contexts/context_summary.h"
#include "services/contexts/context_thoughts.h"
#include "services/inbox/capture_record.h"
#include "store/store.h"

namespace qm::services {

// Open Inbox captures taken while the context was active, newest first.
inline constexpr int64_t kCapturesDuringLimit = 20;

struct ResumeChanges {
  // Among "title", "description", "finished", "current_state", "next_action", "scratchpad",
  // "outcome", in that order.
  std::vector<std::string> changed_fields;
  std::vector<Entry> new_entries;     // created after the checkpoint
  std::vector<Entry> closed_entries;  // existed then, resolved since
  int64_t scratchpad_chars_before = 0;
  int64_t scratchpad_chars_now = 0;
};

struct ResumeBrief {
  Context context;
  std::optional<ContextSummary> parent;
  std::vector<ContextSummary> children;
  std::optional<Checkpoint> last_checkpoint;
  std::optional<ResumeChanges> since;
  std::vector<Entry> open_questions;
  std::vector<Entry> active_decisions;
  std::vector<Entry> open_actions;
  std::vector<Reference> references;
  std::vector<Capture> captures_during;
};

// Compares the checkpoint with the context and its live thoughts ((created_at, rid) order);
// none without a checkpoint. Reads nothing.
std::optional<ResumeChanges> resume_changes(const std::optional<Checkpoint>& checkpoint,
                                            const Context& context,
                                            const std::vector<Entry>& entries);

// Reads everything under one read lock; writes nothing.
CoreResult<ResumeBrief> load_resume_brief(store::Store& store, std::string_view context_id);

void write_resume_brief(json::Writer& w, const ResumeBrief& brief);

}  // namespace qm::services
