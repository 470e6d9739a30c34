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

// A capture's columns, then the during-context's title, the filed context and the parent's text.
CoreResult<CaptureListItem> list_item_row(const store::Statement& st) {
  CaptureListItem item;
  QM_TRY_ASSIGN(item.capture, capture_row(st));
  QM_TRY_ASSIGN(item.during_context_title, st.opt_text(24));
  QM_TRY_ASSIGN(item.filed_context_id, st.opt_text(25));
  QM_TRY_ASSIGN(item.parent_text, st.opt_text(26));
  return item;
}

}  // namespace

namespace {

// Steps through the list's rows in order and hands each, its filed context's title looked up, to
// `each` (CaptureListItem&) -> CoreStatus. One record is reused for every row.
template <class F>
CoreStatus each_list_item(store::Connection& c, std::optional<TriageState> state,
                          std::optional<int64_t> limit, F&& each) {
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
  CaptureListItem item;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return {};
    QM_TRY_ASSIGN(item, list_item_row(st));
    if (item.filed_context_id) {
      auto ctx = get_context(c, *item.filed_context_id);
      if (ctx.ok()) item.filed_context_title = std::move(ctx->title);
    }
    QM_TRY(each(item));
  }
}

void write_list_item(json::Writer& w, const CaptureListItem& item) {
  w.begin_object();
  w.key("capture");
  write_capture(w, item.capture);
  w.field_opt("during_context_title", item.during_context_title);
  w.field_opt("filed_context_id", item.filed_context_id);
  w.field_opt("filed_context_title", item.filed_context_title);
  w.field_opt("parent_text", item.parent_text);
  w.end_object();
}

}  // namespace

CoreResult<std::vector<CaptureListItem>> query_captures(store::Connection& c,
                                                        std::optional<TriageState> state,
                                                        std::optional<int64_t> limit) {
  std::vector<CaptureListItem> items;
  QM_TRY(each_list_item(c, state, limit, [&](CaptureListItem& item) -> CoreStatus {
    items.push_back(std::move(item));
    return {};
  }));
  return items;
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
  json::Writer w;
  w.begin_array();
  const int64_t rows = limit.value_or(kCaptureListLimit);
  bool first = true;
  QM_TRY(each_list_item(lock.conn(), state, limit, [&](const CaptureListItem& item) -> CoreStatus {
    write_list_item(w, item);
    if (first) {
      // Rows are alike in length: room for as many as asked for, so that the text is written
      // once rather than copied at every doubling.
      first = false;
      constexpr size_t kMostRoom = 8u << 20;
      const size_t expected =
          rows < 0 ? static_cast<size_t>(kCaptureListLimit) : static_cast<size_t>(rows);
      w.reserve(std::min(kMostRoom, w.str().size() * expected + 2));
    }
    return {};
  }));
  w.end_array();
  return w.take();
}

void write_capture_list(json::Writer& w, const std::vector<CaptureListItem>& items) {
  w.begin_array();
  for (const CaptureListItem& item : items) write_list_item(w, item);
  w.end_array();
}

CoreResult<int64_t> count_open_inbox_tasks(store::Store& store) {
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(TaskTree tree, load_task_tree(lock.conn(), TriageState::Inbox));
  return count_open_tasks(tree);
}

}  // namespace qm::services
