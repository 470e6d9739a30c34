/*
 * Builds the list form of contexts from one SELECT, whose subqueries gather counts and newest
 * items per context, so a list needs no further query for each row. Callers pick the rows by
 * passing a condition that query_context_summaries appends to the fixed text; summary_row then
 * reads the columns by position. list_contexts and context_summaries take the read lock
 * themselves, whereas query_context_summaries expects a connection its caller already holds. The
 * writers at the end turn the result into JSON.
 */
#include "services/contexts/context_summary.h"

namespace qm::services {

namespace {

// The parent's conditions sit in the join, not in the WHERE, so a context with a deleted or
// archived parent still appears, with its parent_id but no parent title. The checkpoint note and
// time come from separate subqueries with the same ordering, which makes both describe the same
// checkpoint. The question and action counts skip moved thoughts; the newest thought does not, and
// child_count includes archived children. The text ends inside the WHERE, so added conditions
// start with AND.
constexpr const char* kSummaryBase =
    "SELECT c.id, c.parent_id, p.title, c.title, c.finished, c.next_action, c.current_state, "
    "c.last_active_at, c.created_at, "
    "(SELECT COUNT(*) FROM entries e WHERE e.context_id = c.id AND e.deleted_at IS NULL AND "
    "e.kind = 'question' AND e.state = 'open' AND e.moved_to IS NULL), "
    "(SELECT COUNT(*) FROM entries e WHERE e.context_id = c.id AND e.deleted_at IS NULL AND "
    "e.kind = 'action' AND e.state = 'open' AND e.moved_to IS NULL), "
    "(SELECT COUNT(*) FROM contexts ch WHERE ch.parent_id = c.id AND ch.deleted_at IS NULL), "
    "(SELECT k.note FROM checkpoints k WHERE k.context_id = c.id AND k.deleted_at IS NULL ORDER "
    "BY k.created_at DESC, k.rid DESC LIMIT 1), "
    "(SELECT k.created_at FROM checkpoints k WHERE k.context_id = c.id AND k.deleted_at IS NULL "
    "ORDER BY k.created_at DESC, k.rid DESC LIMIT 1), "
    "(SELECT substr(e.body, 1, 200) FROM entries e WHERE e.context_id = c.id AND e.deleted_at IS "
    "NULL ORDER BY e.created_at DESC, e.id DESC LIMIT 1), "
    "c.folder_id, c.archived_at, c.description "
    "FROM contexts c LEFT JOIN contexts p ON p.id = c.parent_id AND p.deleted_at IS NULL AND "
    "p.archived_at IS NULL "
    "WHERE c.deleted_at IS NULL";

// Indexes follow the SELECT list of kSummaryBase, from 0 for c.id to 17 for c.description. A
// column added in the middle shifts every later index here. The optional reads cover columns that
// may be NULL, such as the checkpoint's when a context has none.
CoreResult<ContextSummary> summary_row(const store::Statement& st) {
  ContextSummary s;
  QM_TRY_ASSIGN(s.id, st.text(0));
  QM_TRY_ASSIGN(s.parent_id, st.opt_text(1));
  QM_TRY_ASSIGN(s.parent_title, st.opt_text(2));
  QM_TRY_ASSIGN(s.title, st.text(3));
  QM_TRY_ASSIGN(s.finished, store::read_opt_enum<store::Finished>(st, 4));
  QM_TRY_ASSIGN(s.next_action, st.text(5));
  QM_TRY_ASSIGN(s.current_state, st.text(6));
  QM_TRY_ASSIGN(s.last_active_at, st.i64(7));
  QM_TRY_ASSIGN(s.created_at, st.i64(8));
  QM_TRY_ASSIGN(s.open_questions, st.i64(9));
  QM_TRY_ASSIGN(s.open_actions, st.i64(10));
  QM_TRY_ASSIGN(s.child_count, st.i64(11));
  QM_TRY_ASSIGN(s.last_checkpoint_note, st.opt_text(12));
  QM_TRY_ASSIGN(s.last_checkpoint_at, st.opt_i64(13));
  QM_TRY_ASSIGN(s.last_note, st.opt_text(14));
  QM_TRY_ASSIGN(s.folder_id, st.opt_text(15));
  QM_TRY_ASSIGN(s.archived_at, st.opt_i64(16));
  QM_TRY_ASSIGN(s.description, st.text(17));
  return s;
}

}  // namespace

CoreResult<std::vector<ContextSummary>> query_context_summaries(store::Connection& c,
                                                                std::string_view extra,
                                                                const store::Params& params) {
  std::string sql = kSummaryBase;
  sql.push_back(' ');
  sql.append(extra);
  // The ORDER BY comes last, so `extra` can hold conditions only. rid settles equal activity times
  // and keeps the order stable.
  sql.append(" ORDER BY c.last_active_at DESC, c.rid DESC");
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  return store::collect_rows(st, summary_row);
}

CoreResult<std::vector<ContextSummary>> list_contexts(store::Store& store,
                                                      const ContextFilter& filter) {
  // Three cases: no setting lists finished and unfinished contexts alike, true the finished ones,
  // false the unfinished ones.
  const char* extra = kSummariesNotArchived;
  if (filter.finished) extra = *filter.finished ? kSummariesFinished : kSummariesUnfinished;
  store::ReadLock lock(store);
  return query_context_summaries(lock.conn(), extra, {});
}

CoreResult<std::vector<ContextSummary>> context_summaries(store::Store& store,
                                                          const std::vector<std::string>& ids) {
  // Answered before the lock is taken, as there is nothing to read.
  if (ids.empty()) return std::vector<ContextSummary>{};
  // All ids travel as one JSON array bound to ?1, so the statement text is the same for any number
  // of them. Because they are matched with IN, a repeated id gives one row, an unknown id gives
  // none, and the order is by activity, not that of `ids`.
  std::string list = store::json_string_array(ids);
  store::ReadLock lock(store);
  return query_context_summaries(lock.conn(), kSummariesByIds, {std::move(list)});
}

void write_context_summary(json::Writer& w, const ContextSummary& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field_opt("parent_id", s.parent_id);
  w.field_opt("parent_title", s.parent_title);
  w.field("title", s.title);
  w.field_opt("finished", s.finished);
  w.field("next_action", s.next_action);
  w.field("current_state", s.current_state);
  w.field("last_active_at", s.last_active_at);
  w.field("created_at", s.created_at);
  w.field("open_questions", s.open_questions);
  w.field("open_actions", s.open_actions);
  w.field("child_count", s.child_count);
  w.field_opt("last_checkpoint_note", s.last_checkpoint_note);
  w.field_opt("last_checkpoint_at", s.last_checkpoint_at);
  w.field_opt("last_note", s.last_note);
  w.field_opt("folder_id", s.folder_id);
  w.field_opt("archived_at", s.archived_at);
  w.field("description", s.description);
  w.end_object();
}

void write_context_summaries(json::Writer& w, const std::vector<ContextSummary>& list) {
  w.array(list, write_context_summary);
}

void write_context_summaries_field(json::Writer& w, std::string_view key,
                                   const std::vector<ContextSummary>& list) {
  w.key(key);
  write_context_summaries(w, list);
}

}  // namespace qm::services
