#include "services/inbox/capture_list.h"

#include <algorithm>

#include "services/contexts/context_service.h"
#include "services/inbox/task_tree.h"

namespace qm::services {

namespace {

// Where a capture went: a live context holding a live thought derived from it, or a live context
// derived from it directly.
constexpr const char* kFiledContext =
    "COALESCE("
    "(SELECT x.id FROM links l JOIN entries e ON e.id = l.from_id AND e.deleted_at IS NULL "
    "JOIN contexts x ON x.id = e.context_id AND x.deleted_at IS NULL "
    "WHERE l.from_type = 'entry' AND l.to_type = 'capture' AND l.to_id = c.id "
    "AND l.relation = 'derived_from' AND l.deleted_at IS NULL LIMIT 1), "
    "(SELECT x.id FROM links l JOIN contexts x ON x.id = l.from_id AND x.deleted_at IS NULL "
    "WHERE l.from_type = 'context' AND l.to_type = 'capture' AND l.to_id = c.id "
    "AND l.relation = 'derived_from' AND l.deleted_at IS NULL LIMIT 1))";

const char* order_for(std::optional<TriageState> state) {
  if (!state) return "c.priority DESC, c.created_at DESC, c.rid DESC";
  switch (*state) {
    case TriageState::Inbox:
      return "c.position, c.rid DESC";
    case TriageState::Filed:
      return "c.priority DESC, c.created_at DESC, c.rid DESC";
    case TriageState::Dismissed:
      return "c.triaged_at DESC, c.position, c.rid DESC";
  }
  return "c.rid DESC";
}

// The columns of a list row after the capture's.
constexpr int kDuringTitle = kCaptureColumnCount;
constexpr int kFiledId = kCaptureColumnCount + 1;
constexpr int kParentText = kCaptureColumnCount + 2;

// A capture's columns, then the during-context's title, the filed context (its title looked up
// once the row is read) and the parent's text.
struct ListItemFields {
  template <class V>
  static constexpr void each(V&& v) {
    v(0, "capture", &CaptureListItem::capture);
    v(kDuringTitle, "during_context_title", &CaptureListItem::during_context_title);
    v(kFiledId, "filed_context_id", &CaptureListItem::filed_context_id);
    v(store::kLookedUp, "filed_context_title", &CaptureListItem::filed_context_title);
    v(kParentText, "parent_text", &CaptureListItem::parent_text);
  }
};

}  // namespace

ListItemFields fields_of(CaptureListItem*);

namespace {

// The statement of a list: its rows in the list's order, at most `limit` of them.
CoreResult<store::Statement> list_statement(store::Connection& c, std::optional<TriageState> state,
                                            std::optional<int64_t> limit) {
  std::string sql = "SELECT ";
  sql.append(store::qualify_columns("c", store::kCaptureColumns))
      .append(", dc.title, ")
      .append(kFiledContext)
      .append(", (SELECT p.body FROM captures p WHERE p.id = c.parent_id) ")
      .append("FROM captures c LEFT JOIN contexts dc ON dc.id = c.during_context_id ")
      .append("AND dc.deleted_at IS NULL WHERE c.deleted_at IS NULL");
  if (state) {
    // One of three fixed codes, never outside text.
    sql.append(" AND c.triage_state = '").append(store::code_of(*state)).append("'");
  }
  sql.append(" ORDER BY ").append(order_for(state)).append(" LIMIT ?1");

  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({limit.value_or(kCaptureListLimit)}));
  return st;
}

// The title of the context a capture was filed into; none when it cannot be read.
std::optional<std::string> filed_title(store::Connection& c, const std::string& filed_id) {
  auto ctx = get_context(c, filed_id);
  if (!ctx.ok()) return std::nullopt;
  return std::move(ctx->title);
}

// The current row as a list item, its filed context's title looked up.
CoreResult<CaptureListItem> read_list_item(store::Connection& c, const store::Statement& st) {
  QM_TRY_ASSIGN(CaptureListItem item, store::read_record<CaptureListItem>(st));
  if (item.filed_context_id) item.filed_context_title = filed_title(c, *item.filed_context_id);
  return item;
}

// The current row written as write_capture_list writes its item, straight from the columns where
// they hold what the item's read accepts; otherwise through the item, whose read then fails.
CoreStatus append_list_row(std::string& out, store::Connection& c, const store::Statement& st) {
  const size_t start = out.size();
  const bool direct =
      store::row_json<CaptureListItem>(out, st, 0, [&](std::string& o, auto) -> bool {
        // The filed context's id, already written from its column, is UTF-8 text when present.
        std::optional<std::string> title;
        if (auto id = st.opt_text(kFiledId); id.ok() && *id) title = filed_title(c, **id);
        if (title) {
          json::append_escaped(o, *title);
        } else {
          o.append("null");
        }
        return true;
      });
  if (direct) return {};
  out.resize(start);
  QM_TRY_ASSIGN(CaptureListItem item, read_list_item(c, st));
  json::Writer w;
  store::write_record(w, item);
  out.append(w.str());
  return {};
}

}  // namespace

CoreResult<std::vector<CaptureListItem>> query_captures(store::Connection& c,
                                                        std::optional<TriageState> state,
                                                        std::optional<int64_t> limit) {
  QM_TRY_ASSIGN(store::Statement st, list_statement(c, state, limit));
  std::vector<CaptureListItem> items;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return items;
    QM_TRY_ASSIGN(CaptureListItem item, read_list_item(c, st));
    items.push_back(std::move(item));
  }
}

CoreResult<std::vector<CaptureListItem>> list_captures(store::Store& store,
                                                       std::optional<TriageState> state,
                                                       std::optional<int64_t> limit) {
  store::ReadLock lock(store);
  return query_captures(lock.conn(), state, limit);
}

CoreResult<std::string> capture_list_json(store::Store& store, std::optional<TriageState> state,
                                          std::optional<int64_t> limit) {
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st, list_statement(lock.conn(), state, limit));
  json::Writer w;
  w.begin_array();
  const int64_t rows = limit.value_or(kCaptureListLimit);
  for (bool first = true;; first = false) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    CoreStatus written;
    w.raw_with([&](std::string& out) { written = append_list_row(out, lock.conn(), st); });
    QM_TRY(std::move(written));
    if (first) {
      // Rows are alike in length: room for as many as asked for, so that the text is written
      // once rather than copied at every doubling.
      constexpr size_t kMostRoom = 8u << 20;
      const size_t expected =
          rows < 0 ? static_cast<size_t>(kCaptureListLimit) : static_cast<size_t>(rows);
      w.reserve(std::min(kMostRoom, w.str().size() * expected + 2));
    }
  }
  w.end_array();
  return w.take();
}

void write_capture_list(json::Writer& w, const std::vector<CaptureListItem>& items) {
  w.begin_array();
  for (const CaptureListItem& item : items) store::write_record(w, item);
  w.end_array();
}

CoreResult<int64_t> count_open_inbox_tasks(store::Store& store) {
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(TaskTree tree, load_task_tree(lock.conn(), TriageState::Inbox));
  return count_open_tasks(tree);
}

}  // namespace qm::services
