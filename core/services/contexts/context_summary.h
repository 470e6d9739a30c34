#pragma once
// The one list form of a context, read for any list in a single statement.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services {

struct ContextSummary {
  std::string id;
  std::optional<std::string> parent_id;
  std::optional<std::string> parent_title;  // none when the parent is deleted or archived
  std::string title;
  std::optional<store::Finished> finished;
  std::string next_action;
  std::string current_state;
  int64_t last_active_at = 0;
  int64_t created_at = 0;
  int64_t open_questions = 0;
  int64_t open_actions = 0;
  int64_t child_count = 0;
  std::optional<std::string> last_checkpoint_note;
  std::optional<int64_t> last_checkpoint_at;
  std::optional<std::string> last_note;  // the first 200 characters of the newest thought
  std::optional<std::string> folder_id;
  std::optional<int64_t> archived_at;
  std::string description;
};

// Extra conditions of the summary statement (constant texts; values bind as ?1).
inline constexpr const char* kSummariesNotArchived = "AND c.archived_at IS NULL";
inline constexpr const char* kSummariesUnfinished =
    "AND c.archived_at IS NULL AND c.finished IS NULL";
inline constexpr const char* kSummariesFinished =
    "AND c.archived_at IS NULL AND c.finished IS NOT NULL";
inline constexpr const char* kSummariesByIds =
    "AND c.archived_at IS NULL AND c.id IN (SELECT value FROM json_each(?1))";
inline constexpr const char* kSummaryOfParent = "AND c.id = ?1 AND c.archived_at IS NULL";
inline constexpr const char* kSummariesOfChildren =
    "AND c.parent_id = ?1 AND c.archived_at IS NULL";
inline constexpr const char* kSummariesArchived = "AND c.archived_at IS NOT NULL";

// The summary statement with `extra` spliced in (a constant text of the caller, never user
// input), parameters bound as ?1, ?2 ..., ordered most recently active first.
CoreResult<std::vector<ContextSummary>> query_context_summaries(store::Connection& c,
                                                                std::string_view extra,
                                                                const store::Params& params);

// The argument of context_list: true keeps finished contexts only, false unfinished ones only.
struct ContextFilter {
  std::optional<bool> finished;
};

// The unarchived contexts that the filter keeps, under the read lock.
CoreResult<std::vector<ContextSummary>> list_contexts(store::Store& store,
                                                      const ContextFilter& filter);
// The live, unarchived contexts among `ids`, each once, in list order; none read for no ids.
CoreResult<std::vector<ContextSummary>> context_summaries(store::Store& store,
                                                          const std::vector<std::string>& ids);

void write_context_summary(json::Writer& w, const ContextSummary& s);
void write_context_summaries(json::Writer& w, const std::vector<ContextSummary>& list);
// The key and the array as the next member of an open object.
void write_context_summaries_field(json::Writer& w, std::string_view key,
                                   const std::vector<ContextSummary>& list);

}  // namespace qm::services
