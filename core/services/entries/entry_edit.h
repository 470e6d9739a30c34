#pragma once
// Changing existing thoughts: the one writer of a thought's row, the state rules, edits,
// states with answers, the two marks, and deletion with everything beneath.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "services/entries/entry.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

inline constexpr const char* kThoughtMoved =
    "this thought was moved to another context; restore it here first";
inline constexpr const char* kAnswerNeedsResolvedQuestion =
    "only resolving a question can carry an answer";
inline constexpr const char* kOnlyQuestionAnswered = "only a question can be answered";
inline constexpr const char* kInProgressRule =
    "only an action or question that is still open can be in progress";
inline constexpr const char* kConsideredRule = "only a plain thought can be marked addressed";

// The argument of entry_update: an absent field leaves that part as it is.
struct EntryPatch {
  std::optional<std::string> body;
  std::optional<std::string> rationale;
  std::optional<EntryKind> kind;
  std::optional<int64_t> expected_rev;
};

// The thought that answers a question when it is resolved.
struct Answer {
  EntryKind kind = EntryKind::Thought;
  std::string body;
};

// Writes `next` over `old` (the stored thought) when their field maps differ: normalises the
// marks, raises rev, keeps resolved_at, records the change and a revision, places the
// highlights again when the body changed and touches the context. Equal maps write nothing.
CoreResult<Entry> write_entry(store::Tx& tx, const Entry& old, Entry next);

CoreStatus ensure_state_allowed(EntryKind kind, EntryState state);
CoreStatus ensure_not_moved(const std::optional<std::string>& moved_to);

CoreResult<Entry> update_entry(store::Store& store, std::string_view id, const EntryPatch& patch);
CoreResult<Entry> set_entry_state(store::Store& store, std::string_view id, EntryState state,
                                  const std::optional<Answer>& answer);
// Answers with the new answer thought, not the question.
CoreResult<Entry> answer_question(store::Store& store, std::string_view question_id,
                                  std::string_view text);
CoreResult<Entry> set_entry_in_progress(store::Store& store, std::string_view id, bool flag);
CoreResult<Entry> set_entry_considered(store::Store& store, std::string_view id, bool flag);
// Tombstones the thought and every live thought beneath it with one deleted_at.
CoreStatus delete_entry(store::Store& store, std::string_view id);

// The root and every thought beneath it carrying the same tombstone (none: live), breadth
// first, each once, as (id, rev).
CoreResult<std::vector<std::pair<std::string, int64_t>>> collect_entry_descendants(
    store::Connection& c, std::string_view root_id, std::optional<int64_t> tombstone);

}  // namespace qm::services
