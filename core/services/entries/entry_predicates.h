#pragma once
// SQL conditions on a thought row aliased `e`, shared by the stream's filters and the counts shown
// beside them, so that a filter and its count cannot drift apart.
#include <string>

namespace qm::services {

// The thought stands at the top of a thread: no live parent in its own context.
inline constexpr const char* kTopLevelEntrySql =
    "(e.parent_id IS NULL OR NOT EXISTS (SELECT 1 FROM entries p WHERE p.id = e.parent_id AND "
    "p.deleted_at IS NULL AND p.context_id = e.context_id))";
// The thought answers a live thought of its context.
inline constexpr const char* kAnswersLiveEntrySql =
    "EXISTS (SELECT 1 FROM links l JOIN entries q ON q.id = l.to_id AND q.deleted_at IS NULL AND "
    "q.context_id = e.context_id WHERE l.from_type = 'entry' AND l.from_id = e.id AND l.relation "
    "= 'answers' AND l.to_type = 'entry' AND l.deleted_at IS NULL)";
// The thought has a live link to a live notebook.
inline constexpr const char* kInLiveNotebookSql =
    "EXISTS (SELECT 1 FROM exploration_thought_links l CROSS JOIN explorations x ON x.id = "
    "l.exploration_id AND x.deleted_at IS NULL WHERE l.thought_id = e.id AND l.deleted_at IS "
    "NULL)";

// An open plain thought or observation, considered or not, that neither answers a thought nor
// sits in a notebook.
inline std::string stray_entry_sql(bool considered) {
  return std::string(
             "(e.kind IN ('thought', 'observation') AND e.state = 'open' AND e.considered = ") +
         (considered ? "1" : "0") + " AND NOT " + kInLiveNotebookSql + " AND NOT " +
         kAnswersLiveEntrySql + ")";
}

}  // namespace qm::services
