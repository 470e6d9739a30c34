// read_context: choosing the mode, and the whole context read a page at a time in thread order.
#include "services/mcp/read_context.h"

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "services/mcp/notebook_visibility.h"
#include "services/mcp/thread_order.h"
#include "services/mcp/tool_args.h"
#include "services/mcp/tool_set.h"
#include "store/codecs.h"

namespace qm::services::mcp {

namespace {

// Both the bound handed to limit_argument and the page size when the call gives no limit.
constexpr int64_t kPageLimit = 150;

// Any of the five window arguments selects window mode, and so does a cursor with a colon. Window
// cursors are written as "created_at:id" and page cursors as bare numbers, so a call that brings
// only a next_cursor stays in the mode that issued it.
bool window_asked(const json::Value& args, const std::optional<std::string>& cursor) {
  for (const char* name : {"filter", "order", "since", "until", "only_matches"}) {
    if (has_argument(args, name)) return true;
  }
  return cursor && cursor->find(':') != std::string::npos;
}

// Loads and orders the whole context again for every page, then cuts out a slice. The cursor is an
// offset into that order, counted from the branch's top item when `branch` is given, so the caller
// must repeat `branch` along with the cursor.
CoreResult<std::string> read_page(store::Tx& tx, const ToolCall& call, const Context& context,
                                  const std::optional<std::string>& cursor) {
  QM_TRY_ASSIGN(std::optional<int64_t> limit_arg, limit_argument(call.args, kPageLimit));
  const size_t limit = static_cast<size_t>(limit_arg.value_or(kPageLimit));
  uint64_t start = 0;
  if (cursor) {
    QM_TRY_ASSIGN(start, page_position(*cursor));
  }
  QM_TRY_ASSIGN(std::vector<Entry> thoughts, load_context_thoughts(tx.conn, context.id));
  QM_TRY_ASSIGN(std::vector<AnswerLink> answers, load_context_answer_links(tx.conn, context.id));
  std::vector<ThreadItem> order = build_thread_order(thoughts, answers);

  QM_TRY_ASSIGN(std::optional<std::string> branch, optional_text_argument(call.args, "branch"));
  size_t first = 0;
  size_t end = order.size();
  // Depth-first order puts a branch directly after its top item, so the branch runs until the
  // first item that is not deeper. With depths 0 1 2 1 0 and the branch at index 1, `first` is 1
  // and `end` is 3.
  if (branch) {
    size_t at = 0;
    while (at < order.size() && order[at].entry->id != *branch) ++at;
    if (at == order.size()) {
      return fail(CoreError::not_found("no thought with this id in this context: " +
                                       first_line_summary(*branch, 80)));
    }
    first = at;
    end = at + 1;
    while (end < order.size() && order[end].depth > order[at].depth) ++end;
  }
  const size_t total = end - first;

  json::Writer items;
  items.begin_array();
  // [first + start, next) is the page; the first item is always taken, later ones only while
  // the characters taken stay within the budget.
  size_t next = start >= total ? end : first + static_cast<size_t>(start);
  int64_t chars = 0;
  size_t taken = 0;
  // With 119,000 characters taken, an item of 2,000 ends the page, while one of 1,000 still fits
  // because the budget may be met exactly. A start at or past the total skips the loop and gives
  // an empty list with a null cursor.
  while (next < end && taken < limit) {
    int64_t size = thought_chars(*order[next].entry);
    if (taken > 0 && chars + size > kReplyCharBudget) break;
    chars += size;
    write_thread_item(items, order[next], false);
    ++taken;
    ++next;
  }
  items.end_array();

  SortedObject reply;
  if (branch) reply.text("branch", *branch);
  reply.text("id", context.id);
  // The cursor counts from `first`: a branch that begins at index 10 and stops before index 25
  // returns "15", and the next call adds `first` back.
  if (next < end) {
    reply.text("next_cursor", std::to_string(next - first));
  } else {
    reply.null("next_cursor");
  }
  reply.raw("thoughts", items.take());
  reply.integer("thoughts_total", static_cast<int64_t>(total));
  reply.text("title", context.title);
  if (start == 0 && !branch) add_context_header(reply, context);
  return reply.dump();
}

}  // namespace

// Blankness is judged on the trimmed text, but the value is written untrimmed. The order of the
// calls does not matter, as SortedObject sorts the keys.
void add_context_header(SortedObject& reply, const Context& context) {
  auto add = [&](const char* key, const std::string& value) {
    if (!trim_white_space(value).empty()) reply.text(key, value);
  };
  add("description", context.description);
  add("current_state", context.current_state);
  add("next_action", context.next_action);
  add("scratchpad", context.scratchpad);
  add("outcome", context.outcome);
  if (context.finished) reply.text("finished", code_of(*context.finished));
}

// The creation order is what build_thread_order expects of its input; `rid` settles ties between
// thoughts with the same created_at.
CoreResult<std::vector<Entry>> load_context_thoughts(store::Connection& c,
                                                     const std::string& context_id) {
  static const std::string sql = std::string("SELECT ") + store::kEntryColumns +
                                 " FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND "
                                 "moved_to IS NULL ORDER BY created_at, rid";
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({context_id}));
  return collect_entries(st);
}

CoreResult<ToolAnswer> read_context_tool(store::Tx& tx, const ToolCall& call) {
  QM_TRY(check_tool_arguments(
      call.args, "read_context",
      {"id", "cursor", "limit", "branch", "filter", "order", "since", "until", "only_matches"}));
  QM_TRY_ASSIGN(std::string id, required_text_argument(call.args, "id"));
  // This comes before get_context, so an id that is not shared gets the same answer whether or not
  // such a context exists.
  if (!is_shared(id, call.client.shared_contexts)) return fail(not_shared("context"));
  QM_TRY_ASSIGN(std::optional<std::string> cursor, optional_text_argument(call.args, "cursor"));
  QM_TRY_ASSIGN(Context context, get_context(tx.conn, id));
  ToolAnswer out;
  if (window_asked(call.args, cursor)) {
    QM_TRY_ASSIGN(out.result, read_window(tx, call, context, cursor));
  } else {
    QM_TRY_ASSIGN(out.result, read_page(tx, call, context, cursor));
  }
  out.subjects.push_back(context.id);
  return out;
}

}  // namespace qm::services::mcp
