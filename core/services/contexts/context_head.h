#pragma once
// The head of a context: everything the main window shows above its stream, read in one go
// under the read lock.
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
#include "services/entries/link_record.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services {

// Where to resume: the newest checkpoint that was not made automatically.
struct ResumePoint {
  CheckpointSummary checkpoint;
  std::string planned;    // the snapshot's next action, '' when it has none
  int64_t new_notes = 0;  // live thoughts created strictly after the checkpoint
};

// How many thoughts each setting of the stream's filter matches.
struct FilterCounts {
  int64_t questions_open = 0;
  int64_t questions_in_progress = 0;
  int64_t questions_answered = 0;
  int64_t actions_open = 0;
  int64_t actions_completed = 0;
  int64_t insights = 0;
  int64_t facts = 0;
  int64_t stray_open = 0;
  int64_t stray_considered = 0;
};

struct ContextHead {
  Context context;
  std::optional<ContextSummary> parent;
  std::vector<ContextSummary> children;
  std::optional<ResumePoint> resume;
  std::vector<Reference> references;
  std::vector<CheckpointSummary> checkpoints;
  std::vector<LinkView> links;
  int64_t open_questions = 0;
  int64_t open_actions = 0;
  int64_t explorations = 0;  // thoughts in at least one live notebook; also "notebooks"
  FilterCounts all;
  FilterCounts top;
};

// Live, unmoved thoughts of the kind (its stored code) in state open.
CoreResult<int64_t> count_open_of_kind(store::Connection& c, std::string_view context_id,
                                       std::string_view kind_code);
CoreResult<int64_t> count_notebook_thoughts(store::Connection& c, std::string_view context_id);
// One statement: at every level, or only at the stream's top level.
CoreResult<FilterCounts> sum_filter_matches(store::Connection& c, std::string_view context_id,
                                            bool top_level);

CoreResult<ContextHead> load_context_head(store::Store& store, std::string_view context_id);

void write_context_head(json::Writer& w, const ContextHead& head);

}  // namespace qm::services
