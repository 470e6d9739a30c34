// read_context's window mode: the newest or oldest top-level thoughts of a context's stream
// with their threads, optionally within a time span and filtered, within a size budget.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "json/decode.h"
#include "services/contexts/text.h"
#include "services/entries/stream_page.h"
#include "services/mcp/read_context.h"
#include "services/mcp/thread_order.h"
#include "services/mcp/tool_args.h"
#include "services/mcp/utc_time.h"
#include "store/codecs.h"

namespace qm::services::mcp {

namespace {

namespace decode = json::decode;

// Bound handed to limit_argument; a call without `limit` gets kWindowDefault instead.
constexpr int64_t kWindowLimit = 100;
constexpr int64_t kWindowDefault = 20;
// The keys read_filter accepts, in the order its error message lists them. A new part must be
// added here as well as decoded there, or it is refused before decoding.
constexpr std::string_view kFilterParts[] = {"questions", "actions",   "insights", "facts",
                                             "stray",     "notebooks", "levels"};

// Boolean parts count only when true, the other parts as soon as they are present. `levels` is not
// tested, so a filter holding nothing but `levels` is inactive, as is {"facts": false}.
bool filter_active(const StreamFilter& f) {
  return f.questions || f.actions || f.stray || f.insights.value_or(false) ||
         f.facts.value_or(false) || f.notebooks.value_or(false);
}

// The type of `into` picks the decoder at compile time: opt_boolean for bool, opt_enumeration for
// anything else. On failure `into` keeps its old value and the decoder's message is returned
// behind a prefix naming `filter`.
template <class T>
CoreStatus filter_part(const decode::Fields& fields, std::string_view key, std::optional<T>& into) {
  decode::Decoded<std::optional<T>> r = [&] {
    if constexpr (std::is_same_v<T, bool>) {
      return fields.opt_boolean(key);
    } else {
      return fields.opt_enumeration<T>(key);
    }
  }();
  if (!r.ok()) return fail(CoreError::invalid("invalid `filter`: " + r.error()));
  into = r.value();
  return {};
}

// An absent or null filter gives an empty optional, which is not an error. Keys are checked
// against kFilterParts before any part is decoded, so a misspelled part is answered with the list
// of accepted ones.
CoreResult<std::optional<StreamFilter>> read_filter(const json::Value& args) {
  const json::Value* v = find_argument(args, "filter");
  if (v == nullptr || v->is_null()) return std::optional<StreamFilter>();
  if (!v->is_object()) return fail(CoreError::invalid("`filter` must be an object"));
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (std::find(std::begin(kFilterParts), std::end(kFilterParts), it.key()) !=
        std::end(kFilterParts)) {
      continue;
    }
    std::string parts;
    for (std::string_view p : kFilterParts) {
      if (!parts.empty()) parts += ", ";
      parts += p;
    }
    return fail(CoreError::invalid("`filter` has no part `" + first_line_summary(it.key(), 40) +
                                   "` (it takes: " + parts + ")"));
  }
  auto fields = decode::Fields::of(*v, "StreamFilter");
  if (!fields.ok()) return fail(CoreError::invalid("`filter` must be an object"));
  StreamFilter f;
  QM_TRY(filter_part(fields.value(), "questions", f.questions));
  QM_TRY(filter_part(fields.value(), "actions", f.actions));
  QM_TRY(filter_part(fields.value(), "insights", f.insights));
  QM_TRY(filter_part(fields.value(), "facts", f.facts));
  QM_TRY(filter_part(fields.value(), "stray", f.stray));
  QM_TRY(filter_part(fields.value(), "notebooks", f.notebooks));
  QM_TRY(filter_part(fields.value(), "levels", f.levels));
  return std::optional<StreamFilter>(f);
}

// The filter's set parts, keys in byte order; parts set to false stay.
std::string filter_echo(const StreamFilter& f) {
  SortedObject o;
  if (f.actions) o.text("actions", code_of(*f.actions));
  if (f.facts) o.flag("facts", *f.facts);
  if (f.insights) o.flag("insights", *f.insights);
  if (f.levels) o.text("levels", code_of(*f.levels));
  if (f.notebooks) o.flag("notebooks", *f.notebooks);
  if (f.questions) o.text("questions", code_of(*f.questions));
  if (f.stray) o.text("stray", code_of(*f.stray));
  return o.dump();
}

// Absent and null both mean no bound. Negative or fractional numbers, numbers above INT64_MAX and
// text that parse_utc_text cannot read all fall through to the one error at the end.
CoreResult<std::optional<int64_t>> read_time(const json::Value& args, std::string_view name) {
  const json::Value* v = find_argument(args, name);
  if (v == nullptr || v->is_null()) return std::optional<int64_t>();
  // The range is tested before the cast, because a value such as 2^63 would turn negative as
  // int64_t.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return std::optional<int64_t>(static_cast<int64_t>(v->get<uint64_t>()));
  }
  // Unsigned values are excluded here so that one refused above for its size is not read again as
  // a signed number.
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() >= 0) {
    return std::optional<int64_t>(v->get<int64_t>());
  }
  if (v->is_string()) {
    if (auto ms = parse_utc_text(v->get_ref<const std::string&>())) return std::optional(*ms);
  }
  return fail(CoreError::invalid(quoted_name(name) +
                                 " must be milliseconds since the epoch or UTC text like "
                                 "2026-12-01 or 2026-12-01T09:30:00Z"));
}

// Filled by read_window_args, which ensures that `only_matches` comes with a `filter` and that
// `since` is below `until` when both are set.
struct WindowArgs {
  std::optional<StreamFilter> filter;  // active filters only
  std::optional<StreamFilter> given;   // as given, for `levels`
  bool only_matches = false;
  bool oldest = false;
  int64_t limit = kWindowDefault;
  std::optional<int64_t> since;
  std::optional<int64_t> until;
};

CoreResult<WindowArgs> read_window_args(const json::Value& args,
                                        const std::optional<std::string>& cursor) {
  if (has_argument(args, "branch")) {
    return fail(CoreError::invalid(
        "`branch` cannot be combined with `filter`, `order`, `since`, `until` or `only_matches`"));
  }
  // Reached only when a window argument is present too, since window_asked sends a lone cursor
  // without a colon to read_page. A page offset such as "150" names no position in the stream.
  if (cursor && cursor->find(':') == std::string::npos) {
    return fail(CoreError::invalid(
        "`cursor` is a whole-context page number; with a window argument use the next_cursor of "
        "a window"));
  }
  WindowArgs a;
  QM_TRY_ASSIGN(a.given, read_filter(args));
  // A filter with nothing switched on leaves `filter` empty, so the window is read unfiltered and
  // the reply does not echo it.
  if (a.given && filter_active(*a.given)) a.filter = a.given;
  QM_TRY_ASSIGN(std::optional<bool> only, flag_argument(args, "only_matches"));
  a.only_matches = only.value_or(false);
  // Tests the active filter, so {"facts": false} together with `only_matches` is refused as well.
  if (a.only_matches && !a.filter) {
    return fail(CoreError::invalid("`only_matches` needs a `filter`"));
  }
  QM_TRY_ASSIGN(std::optional<std::string> order, optional_text_argument(args, "order"));
  // optional_text_argument trims; the order must be written exactly.
  const json::Value* raw_order = find_argument(args, "order");
  // raw_order is dereferenced only once `order` is known to hold text. Comparing the raw string
  // means " newest" with a leading space is refused, though its trimmed form would match.
  if (order) {
    const std::string& exact = raw_order->get_ref<const std::string&>();
    if (exact != "newest" && exact != "oldest") {
      return fail(CoreError::invalid(R"(`order` is "newest" (the default) or "oldest")"));
    }
    a.oldest = exact == "oldest";
  }
  QM_TRY_ASSIGN(std::optional<int64_t> limit, limit_argument(args, kWindowLimit));
  a.limit = limit.value_or(kWindowDefault);
  QM_TRY_ASSIGN(a.since, read_time(args, "since"));
  QM_TRY_ASSIGN(a.until, read_time(args, "until"));
  // Equal bounds are refused too: `since` and `until` both at 1000 give this error.
  if (a.since && a.until && *a.since >= *a.until) {
    return fail(CoreError::invalid("`since` must be earlier than `until`"));
  }
  return a;
}

// Returns those of `ids` that meet the filter's SQL condition; a filter that yields no condition
// matches nothing. The ids travel as one JSON array that json_each unpacks into rows, so the
// statement has a single parameter however many there are.
CoreResult<std::set<std::string>> matching_ids(store::Connection& c, const StreamFilter& filter,
                                               const std::vector<std::string>& ids) {
  std::set<std::string> out;
  std::optional<std::string> condition = stream_filter_predicate(filter);
  if (!condition) return out;
  // The condition is the stream's own SQL for the filter, never text of the request.
  std::string sql =
      "SELECT e.id FROM entries e WHERE e.id IN (SELECT value FROM json_each(?1)) AND "
      "e.deleted_at IS NULL AND e.moved_to IS NULL AND (" +
      *condition + ")";
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({store::json_string_array(ids)}));
  QM_TRY_ASSIGN(std::vector<std::string> rows, store::collect_text_column(st));
  out.insert(rows.begin(), rows.end());
  return out;
}

// A thought created at 1700000000000 with id "abc" gives "1700000000000:abc". The colon is what
// window_asked and read_window_args look for. The cursor carries no order, filter, limit or time
// span, so the caller must send those again with it.
std::string window_cursor(const Entry& e) {
  return std::to_string(e.created_at) + ":" + e.id;
}

}  // namespace

// Loads one page of the stream, arranges it as threads, marks the items that match the filter,
// then spends the character budget on whole threads. The cursor is worked out only after that cut,
// because it must point at the last thread really sent, not at the last one loaded.
CoreResult<std::string> read_window(store::Tx& tx, const ToolCall& call, const Context& context,
                                    const std::optional<std::string>& cursor) {
  QM_TRY_ASSIGN(WindowArgs a, read_window_args(call.args, cursor));

  StreamQuery q;
  q.context_id = context.id;
  q.filter = a.filter;
  // Reading newest first goes on towards older thoughts, hence `before`; reading oldest first goes
  // on towards newer ones, hence `after`.
  if (cursor) (a.oldest ? q.after : q.before) = *cursor;
  if (a.oldest) q.oldest = true;
  q.limit = a.limit;
  q.created_from = a.since;
  q.created_before = a.until;
  QM_TRY_ASSIGN(StreamPage page, load_stream_page(tx.conn, q));

  // The items built below point into this vector, so it must not grow or be reordered until the
  // reply is written. Entries are moved out of `page`, which leaves page.entries unfit for later
  // use.
  std::vector<Entry> thoughts;
  thoughts.reserve(page.entries.size());
  for (Entry& e : page.entries) {
    if (!e.moved_to) thoughts.push_back(std::move(e));
  }
  // An answers link runs from the answer to the question, which gives the (answer, question) pair
  // build_thread_order expects. Links with an end outside this window are ignored there.
  std::vector<AnswerLink> answers;
  for (const LinkView& v : page.links) {
    const Link& l = v.link;
    if (l.relation == store::Relation::Answers && l.from_type == store::EntityType::Entry &&
        l.to_type == store::EntityType::Entry) {
      answers.emplace_back(l.from_id, l.to_id);
    }
  }
  std::vector<ThreadItem> items = build_thread_order(thoughts, answers);

  // Counts the whole context, regardless of the time span, the filter and the page.
  QM_TRY_ASSIGN(int64_t total,
                store::query_i64(tx.conn,
                                 "SELECT COUNT(*) FROM entries WHERE context_id = ?1 AND "
                                 "deleted_at IS NULL AND moved_to IS NULL",
                                 {context.id}));

  // Which items match the filter, and which are shown.
  std::set<std::string> matching;
  if (a.filter) {
    std::vector<std::string> ids;
    for (const ThreadItem& it : items) ids.push_back(it.entry->id);
    QM_TRY_ASSIGN(matching, matching_ids(tx.conn, *a.filter, ids));
    // "Top" is judged by depth within this window, so a thought whose parent or question is not
    // among the loaded ones has depth 0 and counts as top.
    if (a.filter->levels == LevelsFilter::Top) {
      std::set<std::string> top;
      for (const ThreadItem& it : items) {
        if (it.depth == 0 && matching.count(it.entry->id)) top.insert(it.entry->id);
      }
      // Thoughts that meet the notebooks condition are put back at any depth; one at depth 2 still
      // matches although the step above dropped it.
      if (a.filter->notebooks.value_or(false)) {
        StreamFilter in_notebooks;
        in_notebooks.notebooks = true;
        QM_TRY_ASSIGN(std::set<std::string> linked, matching_ids(tx.conn, in_notebooks, ids));
        top.insert(linked.begin(), linked.end());
      }
      matching = std::move(top);
    }
  }
  std::vector<bool> shown(items.size(), true);
  if (a.only_matches) {
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < items.size(); ++i) at.emplace(items[i].entry->id, i);
    std::fill(shown.begin(), shown.end(), false);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!matching.count(items[i].entry->id)) continue;
      // The item and its ancestors within the window: the question it answers, else beneath.
      std::optional<size_t> k = i;
      // Stops at an item already shown, because the walk that marked it also marked its ancestors;
      // each item is thus marked once. If C lies beneath A and A answers Q, a match on C alone
      // shows C, A and Q.
      while (k && !shown[*k]) {
        shown[*k] = true;
        const ThreadItem& it = items[*k];
        // Makes the same choice as build_thread_order, question before parent, so the chain shown
        // agrees with the depths written. A parent outside the window is not in `at` and ends the
        // walk.
        const std::optional<std::string>& up = it.answers ? it.answers : it.entry->parent_id;
        auto p = up ? at.find(*up) : at.end();
        k = p == at.end() ? std::nullopt : std::optional<size_t>(p->second);
      }
    }
  }

  // Threads of shown items in thread order: a shown root, or the first shown item, opens one.
  std::vector<std::vector<size_t>> threads;
  // Each thread holds indexes into `items`. Five shown items with depths 0 1 0 1 2 become the
  // threads {0, 1} and {2, 3, 4}.
  for (size_t i = 0; i < items.size(); ++i) {
    if (!shown[i]) continue;
    if (threads.empty() || items[i].depth == 0) threads.emplace_back();
    threads.back().push_back(i);
  }

  // The budget is spent from the end the reader starts at; the first thread is always taken.
  std::vector<size_t> order(threads.size());
  // With three threads the order is 0, 1, 2 for oldest and 2, 1, 0 for newest.
  for (size_t i = 0; i < order.size(); ++i) order[i] = a.oldest ? i : threads.size() - 1 - i;
  int64_t chars = 0;
  size_t taken = 0;
  // A thread is taken whole or not at all. Threads of 50,000, 60,000 and 20,000 characters stop
  // after the second, as the third would reach 130,000. Stopping there, rather than trying smaller
  // threads further on, keeps the taken ones adjacent, so a single cursor can resume after them.
  for (size_t t : order) {
    int64_t size = 0;
    for (size_t i : threads[t]) size += thought_chars(*items[i].entry);
    if (taken > 0 && chars + size > kReplyCharBudget) break;
    chars += size;
    ++taken;
  }
  const size_t left_out = threads.size() - taken;
  std::vector<size_t> kept(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(taken));
  // Back to creation order, so the reply lists threads oldest first in either reading direction.
  // The cursor below also relies on `front` being the oldest kept thread and `back` the newest.
  std::sort(kept.begin(), kept.end());

  const bool beyond = a.oldest ? page.newer : page.older;
  bool has_more = false;
  std::optional<std::string> next_cursor;
  if (taken > 0) {
    has_more = left_out > 0 || beyond;
    if (has_more) {
      // The kept thread farthest along in the reading direction. Reading newest first with threads
      // 1 and 2 of 0 to 2 kept, the cursor is the root of thread 1, and the next call goes on
      // before it with thread 0.
      size_t boundary = a.oldest ? kept.back() : kept.front();
      next_cursor = window_cursor(*items[threads[boundary].front()].entry);
    }
  } else if (beyond) {
    // Nothing of this page was shown (only_matches found no match in it), but the stream goes
    // on: the cursor past the page's last root in the reading direction lets the reader go on
    // instead of taking the empty page for the end.
    // Roots come in creation order: the first is the oldest, the last the newest.
    const Entry* edge = nullptr;
    // For oldest, each later root replaces `edge`, which ends as the newest root; for newest, the
    // first root stays, which is the oldest.
    for (const ThreadItem& it : items) {
      if (it.depth == 0 && (edge == nullptr || a.oldest)) edge = it.entry;
    }
    if (edge != nullptr) {
      has_more = true;
      next_cursor = window_cursor(*edge);
    }
  }

  json::Writer list;
  list.begin_array();
  for (size_t t : kept) {
    for (size_t i : threads[t]) {
      write_thread_item(list, items[i], a.filter && matching.count(items[i].entry->id) > 0);
    }
  }
  list.end_array();

  SortedObject reply;
  if (a.filter) {
    reply.raw("filter", filter_echo(*a.given));
    int64_t matches = 0;
    // Counted over all items of the page, including threads left out for size, so it can exceed
    // the number of thoughts marked as matching in the reply.
    for (const ThreadItem& it : items) matches += matching.count(it.entry->id) ? 1 : 0;
    reply.integer("matches", matches);
    reply.flag("only_matches", a.only_matches);
  }
  reply.flag("has_more", has_more);
  reply.text("id", context.id);
  reply.integer("limit", a.limit);
  reply.text("mode", "window");
  if (next_cursor) {
    reply.text("next_cursor", *next_cursor);
  } else {
    reply.null("next_cursor");
  }
  reply.text("order", a.oldest ? "oldest" : "newest");
  // Echoed in milliseconds even when the call gave UTC text.
  if (a.since) reply.integer("since", *a.since);
  reply.integer("threads", static_cast<int64_t>(taken));
  if (left_out > 0) reply.integer("threads_not_shown_for_size", static_cast<int64_t>(left_out));
  reply.raw("thoughts", list.take());
  reply.integer("thoughts_total", total);
  reply.text("title", context.title);
  if (a.until) reply.integer("until", *a.until);
  // Only a window read without a cursor carries the header; follow-up windows leave it out.
  if (!cursor) add_context_header(reply, context);
  return reply.dump();
}

}  // namespace qm::services::mcp
