// list_contexts and search: what a client may read of its shared contexts, and the full-text
// search restricted to it.
#include <algorithm>

#include "services/contexts/text.h"
#include "services/mcp/notebook_visibility.h"
#include "services/mcp/tool_args.h"
#include "services/mcp/tool_set.h"
#include "services/search/fts_query.h"
#include "services/search/search.h"
#include "store/codecs.h"

namespace qm::services::mcp {

namespace {

constexpr size_t kSummaryChars = 300;
// Past this many, the contexts least recently active are left out: of 600 shared, the 500 latest
// are listed.
constexpr int64_t kListedContexts = 500;
// Used when the call gives no limit. It holds for each of the four searches by itself, so a call
// at 20 can answer up to 80 hits.
constexpr int64_t kSearchLimit = 20;
constexpr size_t kSearchSubjects = 50;
// Notes and notebooks are filtered by visibility after ranking, so more are read than shown.
constexpr int64_t kFilteredOverscan = 5;

// A NULL column reads as empty text, so a hit without a snippet still carries the field.
CoreResult<std::string> opt_text_or_empty(const store::Statement& st, int i) {
  QM_TRY_ASSIGN(std::optional<std::string> t, st.opt_text(i));
  return t.value_or(std::string());
}

}  // namespace

CoreResult<ToolAnswer> list_contexts_tool(store::Tx& tx, const ToolCall& call) {
  const std::vector<std::string>& shared = call.client.shared_contexts;
  ToolAnswer out;
  // Answers in the same shape as the full path, with no subjects to log.
  if (shared.empty()) {
    out.result = R"({"contexts":[]})";
    return out;
  }
  // The ids go in as one JSON array: a parameter each would fail past SQLite's limit on bound
  // variables, and a client may be shared any number of contexts.
  const std::string sql =
      "SELECT x.id, x.title, x.description, x.current_state, x.next_action, x.finished, "
      "x.last_active_at, f.name, (SELECT COUNT(*) FROM entries e WHERE e.context_id = x.id AND "
      "e.deleted_at IS NULL AND e.moved_to IS NULL) FROM contexts x LEFT JOIN folders f ON f.id = "
      "x.folder_id WHERE x.id IN (SELECT value FROM json_each(?1)) ORDER BY x.last_active_at "
      "DESC, x.id LIMIT " +
      std::to_string(kListedContexts);
  // The text joined into the SQL is a constant of this code; the ids are bound. The query does not
  // test whether a context is deleted or archived, so it relies on shared_contexts holding only
  // what the client may read. An id without a row is simply left out.
  QM_TRY_ASSIGN(store::Statement st, tx.conn.prepare(sql));
  QM_TRY(st.bind_all({store::json_string_array(shared)}));
  json::Writer w;
  w.begin_object().key("contexts").begin_array();
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(std::string id, st.text(0));
    QM_TRY_ASSIGN(std::string title, st.text(1));
    QM_TRY_ASSIGN(std::string description, st.text(2));
    QM_TRY_ASSIGN(std::string current_state, st.text(3));
    QM_TRY_ASSIGN(std::string next_action, st.text(4));
    QM_TRY_ASSIGN(std::optional<store::Finished> finished,
                  store::read_opt_enum<store::Finished>(st, 5));
    QM_TRY_ASSIGN(int64_t last_active_at, st.i64(6));
    QM_TRY_ASSIGN(std::optional<std::string> folder, st.opt_text(7));
    // Counts entries neither deleted nor moved away, the same ones that search_thoughts can find.
    QM_TRY_ASSIGN(int64_t thoughts, st.i64(8));
    w.begin_object();
    // The keys are written in alphabetical order, here and in the search hits. The three longer
    // texts are cut to a summary, while the title goes out whole.
    w.field("current_state", first_line_summary(current_state, kSummaryChars));
    w.field("description", first_line_summary(description, kSummaryChars));
    w.field_opt("finished", finished);
    w.field_opt("folder", folder);
    w.field("id", id);
    w.field("last_active_at", last_active_at);
    w.field("next_action", first_line_summary(next_action, kSummaryChars));
    w.field("thoughts", thoughts);
    w.field("title", title);
    w.end_object();
    // Moved only after the id has been written above.
    out.subjects.push_back(std::move(id));
  }
  w.end_array().end_object();
  out.result = w.take();
  return out;
}

namespace {

struct SearchArgs {
  std::string query;
  int64_t limit = kSearchLimit;
  std::optional<std::string> context_id;
  std::optional<std::string> notebook_id;
};

// One writer and one subject list pass through all four searches, which append to the same open
// array. Hits therefore come grouped as contexts, thoughts, notes and notebooks, not ranked
// against each other.
struct Hits {
  json::Writer w;
  std::vector<std::string> subjects;
  void subject(const std::string& id) { add_subject(subjects, id, kSearchSubjects); }
};

// Walks the rows of a ranked query until `most` of them are kept; `take` (row) ->
// CoreResult<bool> writes a hit when it keeps the row.
template <class F>
CoreStatus take_rows(store::Connection& c, std::string_view sql, const store::Params& params,
                     int64_t most, F&& take) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  int64_t taken = 0;
  // Only kept rows count, so refused ones do not use up the limit. With a limit of 20 a note query
  // yields up to 100 rows: if 30 are refused before the 20th is kept, reading stops at row 50. If
  // the rows run out first, fewer hits are answered.
  while (taken < most) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(bool kept, take(static_cast<const store::Statement&>(st)));
    if (kept) ++taken;
  }
  return {};
}

// `contexts` is the JSON array of the context ids to search.
CoreStatus search_contexts(store::Connection& c, const std::string& match, int64_t limit,
                           const std::string& contexts, Hits& hits) {
  // bm25 gives better matches lower values, so ascending order puts the best first; its numbers
  // weigh the columns in the order of the index. Snippet column -1 lets FTS5 pick the column, and
  // 14 is the length in tokens. Sharing is tested in the SQL, ahead of the LIMIT, so no extra rows
  // are needed.
  constexpr const char* kSql =
      "SELECT x.id, x.title, snippet(contexts_fts, -1, '«', '»', '…', 14) FROM contexts_fts JOIN "
      "contexts x ON x.rid = contexts_fts.rowid WHERE contexts_fts MATCH ?1 AND x.id IN (SELECT "
      "value FROM json_each(?3)) ORDER BY bm25(contexts_fts, 10.0, 2.0, 2.0, 2.0, 1.0, 3.0) LIMIT "
      "?2";
  // Bound by position: the limit is ?2 although ?3 comes earlier in the SQL text.
  store::Params params{match, limit, contexts};
  return take_rows(c, kSql, params, limit, [&](const store::Statement& st) -> CoreResult<bool> {
    QM_TRY_ASSIGN(std::string id, st.text(0));
    QM_TRY_ASSIGN(std::string title, st.text(1));
    QM_TRY_ASSIGN(std::string snippet, opt_text_or_empty(st, 2));
    hits.w.begin_object();
    hits.w.field("context_id", id).field("id", id).field("snippet", snippet);
    hits.w.field("title", title).field("type", "context");
    hits.w.end_object();
    hits.subject(id);
    return true;
  });
}

// `contexts` is the JSON array of the context ids to search.
CoreStatus search_thoughts(store::Connection& c, const std::string& match, int64_t limit,
                           const std::string& contexts, Hits& hits) {
  // Deleted entries and those moved away drop out before the LIMIT, so they take no place among
  // the hits. A match in the first indexed column weighs four times one in the second.
  constexpr const char* kSql =
      "SELECT e.id, e.context_id, e.kind, snippet(entries_fts, -1, '«', '»', '…', 14), "
      "e.created_at, e.state FROM entries_fts JOIN entries e ON e.rid = entries_fts.rowid WHERE "
      "entries_fts MATCH ?1 AND e.deleted_at IS NULL AND e.moved_to IS NULL AND e.context_id IN "
      "(SELECT value FROM json_each(?3)) ORDER BY bm25(entries_fts, 4.0, 1.0) LIMIT ?2";
  store::Params params{match, limit, contexts};
  return take_rows(c, kSql, params, limit, [&](const store::Statement& st) -> CoreResult<bool> {
    QM_TRY_ASSIGN(std::string id, st.text(0));
    QM_TRY_ASSIGN(std::string context_id, st.text(1));
    QM_TRY_ASSIGN(store::EntryKind kind, store::read_enum<store::EntryKind>(st, 2));
    QM_TRY_ASSIGN(std::string snippet, opt_text_or_empty(st, 3));
    QM_TRY_ASSIGN(int64_t created_at, st.i64(4));
    QM_TRY_ASSIGN(store::EntryState state, store::read_enum<store::EntryState>(st, 5));
    hits.w.begin_object();
    hits.w.field("context_id", context_id).field("created_at", created_at);
    hits.w.field("id", id).field("kind", code_of(kind)).field("snippet", snippet);
    hits.w.field("state", code_of(state)).field("type", "thought");
    hits.w.end_object();
    // The access log names the context that was read, not the single thought.
    hits.subject(context_id);
    return true;
  });
}

// Without an id there is nothing to filter by, so the answer is true. The ids must be in ascending
// order, or binary_search may miss one that is there.
bool in_sorted(const std::vector<std::string>& ids, const std::optional<std::string>& id) {
  return !id || std::binary_search(ids.begin(), ids.end(), *id);
}

CoreStatus search_notes(store::Connection& c, const std::string& match, const SearchArgs& a,
                        VisibilityCache& cache, Hits& hits) {
  constexpr const char* kSql =
      "SELECT n.id, n.exploration_id, n.title, snippet(exploration_notes_fts, -1, '«', '»', '…', "
      "14) FROM exploration_notes_fts JOIN exploration_notes n ON n.rid = "
      "exploration_notes_fts.rowid JOIN explorations x ON x.id = n.exploration_id WHERE "
      "exploration_notes_fts MATCH ?1 AND n.deleted_at IS NULL AND x.deleted_at IS NULL ORDER BY "
      "bm25(exploration_notes_fts, 4.0, 1.0) LIMIT ?2";
  // Visibility is judged after ranking, so five times the limit is read.
  return take_rows(
      c, kSql, {match, a.limit * kFilteredOverscan}, a.limit,
      [&](const store::Statement& st) -> CoreResult<bool> {
        QM_TRY_ASSIGN(std::string id, st.text(0));
        QM_TRY_ASSIGN(std::string notebook_id, st.text(1));
        // Comes first because it needs no lookup: notes of other notebooks are dropped before
        // their visibility is asked for.
        if (a.notebook_id && *a.notebook_id != notebook_id) return false;
        QM_TRY_ASSIGN(const NotebookVisibility* v, cache.get(notebook_id));
        // Null, for the notebook or for the note, means that the client may not see it, and the
        // row is skipped without an error. The pointer leads into data held by the cache, which
        // search_tool keeps alive through the whole search.
        const std::vector<std::string>* contexts = v ? v->note_contexts(id) : nullptr;
        if (contexts == nullptr || !in_sorted(*contexts, a.context_id)) return false;
        QM_TRY_ASSIGN(std::string title, st.text(2));
        QM_TRY_ASSIGN(std::string snippet, opt_text_or_empty(st, 3));
        hits.w.begin_object();
        hits.w.key("context_ids").array(*contexts, [](json::Writer& w, const std::string& s) {
          w.string(s);
        });
        hits.w.field("id", id).field("notebook_id", notebook_id).field("snippet", snippet);
        hits.w.field("title", title).field("type", "note");
        hits.w.end_object();
        // Logged under the notebook, so several notes of one notebook name the same subject.
        hits.subject(notebook_id);
        return true;
      });
}

CoreStatus search_notebooks(store::Connection& c, const std::string& match, const SearchArgs& a,
                            VisibilityCache& cache, Hits& hits) {
  // Without weights bm25 counts every column as 1.0.
  constexpr const char* kSql =
      "SELECT x.id, snippet(explorations_fts, -1, '«', '»', '…', 14) FROM explorations_fts JOIN "
      "explorations x ON x.rid = explorations_fts.rowid WHERE explorations_fts MATCH ?1 AND "
      "x.deleted_at IS NULL ORDER BY bm25(explorations_fts) LIMIT ?2";
  // Visibility is judged after ranking, so five times the limit is read.
  return take_rows(
      c, kSql, {match, a.limit * kFilteredOverscan}, a.limit,
      [&](const store::Statement& st) -> CoreResult<bool> {
        QM_TRY_ASSIGN(std::string id, st.text(0));
        if (a.notebook_id && *a.notebook_id != id) return false;
        QM_TRY_ASSIGN(const NotebookVisibility* v, cache.get(id));
        // A notebook hit shows its title, so every context it comes from must be shared.
        if (v == nullptr || !v->title || !in_sorted(v->facts.context_ids, a.context_id))
          return false;
        QM_TRY_ASSIGN(std::string snippet, opt_text_or_empty(st, 1));
        hits.w.begin_object();
        // Both keys carry the same id, so notebook_id can be read alike from note and notebook
        // hits.
        hits.w.field("id", id).field("notebook_id", id).field("snippet", snippet);
        hits.w.field("type", "notebook");
        hits.w.end_object();
        hits.subject(id);
        return true;
      });
}

}  // namespace

CoreResult<ToolAnswer> search_tool(store::Tx& tx, const ToolCall& call) {
  const std::vector<std::string>& shared = call.client.shared_contexts;
  QM_TRY(
      check_tool_arguments(call.args, "search", {"query", "limit", "context_id", "notebook_id"}));
  SearchArgs a;
  QM_TRY_ASSIGN(a.query, required_text_argument(call.args, "query"));
  QM_TRY_ASSIGN(std::optional<int64_t> limit, limit_argument(call.args, kSearchLimit));
  a.limit = limit.value_or(kSearchLimit);
  QM_TRY_ASSIGN(a.context_id, optional_text_argument(call.args, "context_id"));
  QM_TRY_ASSIGN(a.notebook_id, optional_text_argument(call.args, "notebook_id"));
  // Every word is a prefix term the index resolves under the writer lock, which the user's own
  // saves wait for: the app's own search cap holds here too.
  if (fts_word_count(a.query, kMaxSearchWords + 1) > kMaxSearchWords) {
    // The count is asked for up to one past the cap, which is enough to tell "too many" from
    // "exactly the cap".
    return fail(CoreError::invalid(kTooManySearchWords));
  }

  // One cache serves the check below and both filtered searches.
  VisibilityCache cache(tx.conn, shared);
  // is_shared looks only at the client's own list, so an id that names nothing and one that is not
  // shared get the same refusal.
  if (a.context_id && !is_shared(*a.context_id, shared)) return fail(not_shared("context"));
  if (a.notebook_id) {
    QM_TRY_ASSIGN(const NotebookVisibility* v, cache.get(*a.notebook_id));
    if (v == nullptr) return fail(not_shared("notebook"));
  }

  ToolAnswer out;
  std::optional<std::string> match = fts_all_words_query(a.query);
  // Comes after the checks above, so a context or notebook that is not shared is refused even when
  // the query holds no searchable word.
  if (!match || shared.empty()) {
    out.result = R"({"hits":[]})";
    return out;
  }
  std::vector<std::string> contexts;
  // A notebook filter leaves this list empty, which skips the context and thought searches. If a
  // context is given as well, the note and notebook searches apply both filters.
  if (!a.notebook_id) {
    if (a.context_id) {
      contexts.push_back(*a.context_id);
    } else {
      contexts = shared;
    }
  }
  Hits hits;
  hits.w.begin_object().key("hits").begin_array();
  if (!contexts.empty()) {
    const std::string ids = store::json_string_array(contexts);
    QM_TRY(search_contexts(tx.conn, *match, a.limit, ids, hits));
    QM_TRY(search_thoughts(tx.conn, *match, a.limit, ids, hits));
  }
  QM_TRY(search_notes(tx.conn, *match, a, cache, hits));
  QM_TRY(search_notebooks(tx.conn, *match, a, cache, hits));
  hits.w.end_array().end_object();
  out.result = hits.w.take();
  out.subjects = std::move(hits.subjects);
  return out;
}

}  // namespace qm::services::mcp
