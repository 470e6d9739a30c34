/*
 * Builds two read-only notebook lists and writes them as JSON: one searched by text, one gathered
 * around a context. Both leave out deleted notebooks and share the SQL pieces that work out the
 * time of last work, so their order means the same thing. Each list runs under one read lock. The
 * search is a single statement, while the context list first selects its notebooks and then
 * queries each one for its title, notes and other contexts.
 */
#include "services/notebooks/notebook_lists.h"

#include <algorithm>
#include <utility>

#include "services/contexts/text.h"
#include "services/notebooks/provenance.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

// The last work of notebook x, and the join that gives it. The notes' index covers live rows
// only, so a per-notebook MAX over every note would scan the whole table once per notebook;
// grouping the notes once and joining the result keeps the list one pass.
constexpr const char* kWorked = "MAX(x.updated_at, COALESCE(w.last, 0)) AS worked";
// The two pieces go together, and the statement around them must name explorations x. A notebook
// updated at 100 with notes at 90 and 140 gets 140. One without notes has no w row, and COALESCE
// turns that NULL into 0; otherwise SQLite's two-argument MAX would answer NULL and spoil the
// order.
constexpr const char* kWorkedJoin =
    " LEFT JOIN (SELECT exploration_id, MAX(updated_at) AS last FROM exploration_notes GROUP BY "
    "exploration_id) w ON w.exploration_id = x.id";

// None when the context is deleted or has no row; archived contexts count.
CoreResult<std::optional<std::string>> live_context_title(store::Connection& c,
                                                          const std::string& id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT title FROM contexts WHERE id = ?1 AND deleted_at IS NULL"));
  QM_TRY(st.bind_all({id}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  QM_TRY_ASSIGN(std::string title, st.text(0));
  return std::optional<std::string>(std::move(title));
}

}  // namespace

// Wraps the trimmed text in percent signs for a match anywhere: " 50%_a " becomes "%50\%\_a%". The
// backslash works as an escape only because the statement says ESCAPE '\\'.
std::optional<std::string> notebook_search_pattern(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  std::string_view trimmed = trim_white_space(*query);
  if (trimmed.empty()) return std::nullopt;
  std::string out = "%";
  // Going byte by byte is fine for UTF-8, as these three ASCII characters do not occur inside a
  // multi-byte character.
  for (char ch : trimmed) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

// A blank query binds NULL to ?1, and the "?1 IS NULL" branch then lets every live notebook
// through. Otherwise the text must be in the notebook's title, the title of a live note, or the
// body of a live linked thought; note bodies are not searched. Without a thought id ?2 is NULL,
// equals nothing, and `linked` is false throughout.
CoreResult<std::vector<NotebookListItem>> search_notebook_list(
    store::Store& store, const std::optional<std::string>& query,
    const std::optional<std::string>& thought_id) {
  store::ReadLock lock(store);
  // The thought count goes by live links, so it includes links to deleted thoughts, which the text
  // match skips. IS 'knowledge' is used rather than = because it gives 0, not NULL, for a notebook
  // without a destination. The limit applies after the sort, so the longest untouched notebooks
  // fall off.
  QM_TRY_ASSIGN(
      store::Statement st,
      lock.conn().prepare(
          std::string("SELECT x.id, x.title, (SELECT COUNT(*) FROM exploration_notes n WHERE "
                      "n.exploration_id = x.id AND n.deleted_at IS NULL), (SELECT COUNT(*) FROM "
                      "exploration_thought_links l WHERE l.exploration_id = x.id AND "
                      "l.deleted_at IS NULL), ") +
          kWorked +
          ", EXISTS (SELECT 1 FROM exploration_thought_links l WHERE l.exploration_id = x.id "
          "AND l.thought_id = ?2 AND l.deleted_at IS NULL), x.destination IS 'knowledge' "
          "FROM explorations x" +
          kWorkedJoin +
          " WHERE x.deleted_at IS NULL AND (?1 IS NULL "
          "OR x.title LIKE ?1 ESCAPE '\\' "
          "OR EXISTS (SELECT 1 FROM exploration_notes n WHERE n.exploration_id = x.id AND "
          "n.deleted_at IS NULL AND n.title LIKE ?1 ESCAPE '\\') "
          "OR EXISTS (SELECT 1 FROM exploration_thought_links l JOIN entries e ON e.id = "
          "l.thought_id WHERE l.exploration_id = x.id AND l.deleted_at IS NULL AND e.deleted_at "
          "IS NULL AND e.body LIKE ?1 ESCAPE '\\')) "
          "ORDER BY worked DESC, x.id DESC LIMIT ?3"));
  QM_TRY(st.bind_all({store::sql_opt(notebook_search_pattern(query)), store::sql_opt(thought_id),
                      kNotebookListLimit}));
  // The indexes follow the SELECT above; column 4 is the `worked` value, not the row's own
  // updated_at.
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<NotebookListItem> {
    NotebookListItem n;
    QM_TRY_ASSIGN(n.id, row.text(0));
    QM_TRY_ASSIGN(n.title, row.text(1));
    QM_TRY_ASSIGN(n.notes, row.i64(2));
    QM_TRY_ASSIGN(n.thoughts, row.i64(3));
    QM_TRY_ASSIGN(n.updated_at, row.i64(4));
    QM_TRY_ASSIGN(n.linked, row.boolean(5));
    QM_TRY_ASSIGN(n.in_knowledge, row.boolean(6));
    return n;
  });
}

// Unlike the search list, this one has no limit, and each selected notebook costs further queries
// under the same lock.
CoreResult<std::vector<ContextNotebook>> list_context_notebooks(store::Store& store,
                                                                std::string_view context_id) {
  store::ReadLock lock(store);
  store::Connection& c = lock.conn();
  struct Selected {
    std::string id;
    int64_t worked = 0;
    bool in_knowledge = false;
  };
  std::vector<Selected> selected;
  {
    // A notebook belongs to the context in any of three ways: a live row in exploration_contexts,
    // a live link to one of the context's thoughts, or a note with a source there. The last two do
    // not ask whether the thought or the note is deleted. Using IN rather than joins keeps a
    // notebook that qualifies in several ways to one row.
    QM_TRY_ASSIGN(
        store::Statement st,
        c.prepare(std::string("SELECT x.id, ") + kWorked +
                  ", x.destination IS 'knowledge' FROM explorations x" + kWorkedJoin +
                  " WHERE x.deleted_at IS NULL AND (x.id IN (SELECT exploration_id FROM "
                  "exploration_contexts WHERE context_id = ?1 AND deleted_at IS NULL) "
                  "OR x.id IN (SELECT l.exploration_id FROM exploration_thought_links l JOIN "
                  "entries e ON e.id = l.thought_id WHERE e.context_id = ?1 AND l.deleted_at IS "
                  "NULL) "
                  "OR x.id IN (SELECT n.exploration_id FROM exploration_note_sources s JOIN "
                  "exploration_notes n ON n.id = s.note_id WHERE s.context_id = ?1)) "
                  "ORDER BY worked DESC, x.id DESC"));
    QM_TRY(st.bind_all({std::string(context_id)}));
    QM_TRY_ASSIGN(selected,
                  store::collect_rows(st, [](const store::Statement& row) -> CoreResult<Selected> {
                    Selected s;
                    QM_TRY_ASSIGN(s.id, row.text(0));
                    QM_TRY_ASSIGN(s.worked, row.i64(1));
                    QM_TRY_ASSIGN(s.in_knowledge, row.boolean(2));
                    return s;
                  }));
  }
  std::vector<ContextNotebook> out;
  out.reserve(selected.size());
  for (const Selected& s : selected) {
    // Supplies the title, the notes and the contexts; the time and the filing come from the first
    // statement, and the loop keeps its order.
    QM_TRY_ASSIGN(NotebookContexts nc, notebook_context_ids(c, s.id));
    ContextNotebook item;
    item.id = s.id;
    item.title = std::move(nc.title);
    item.notes = static_cast<int64_t>(nc.notes.size());
    item.updated_at = s.worked;
    item.in_knowledge = s.in_knowledge;
    for (const std::string& other : nc.context_ids) {
      // The list is already about this context, so only the others are named.
      if (other == context_id) continue;
      QM_TRY_ASSIGN(std::optional<std::string> title, live_context_title(c, other));
      // A context that is deleted or has no row gives no title and is passed over without an
      // error.
      if (title) item.also_from.push_back(std::move(*title));
    }
    // Plain string comparison, so "Zoo" comes before "apple". Two contexts with the same title
    // both stay in the list.
    std::stable_sort(item.also_from.begin(), item.also_from.end());
    out.push_back(std::move(item));
  }
  return out;
}

void write_notebook_list(json::Writer& w, const std::vector<NotebookListItem>& list) {
  w.begin_array();
  for (const NotebookListItem& n : list) {
    w.begin_object();
    w.field("id", n.id);
    w.field("title", n.title);
    w.field("notes", n.notes);
    w.field("thoughts", n.thoughts);
    w.field("updated_at", n.updated_at);
    w.field("linked", n.linked);
    w.field("in_knowledge", n.in_knowledge);
    w.end_object();
  }
  w.end_array();
}

void write_context_notebooks(json::Writer& w, const std::vector<ContextNotebook>& list) {
  w.begin_array();
  for (const ContextNotebook& n : list) {
    w.begin_object();
    w.field("id", n.id);
    w.field("title", n.title);
    w.field("notes", n.notes);
    w.field("updated_at", n.updated_at);
    // Written as an empty array when no other live context shares the notebook, so the key is
    // always there.
    w.key("also_from").begin_array();
    for (const std::string& t : n.also_from) w.string(t);
    w.end_array();
    w.field("in_knowledge", n.in_knowledge);
    w.end_object();
  }
  w.end_array();
}

}  // namespace qm::services
