/*
 * Reads one page of a context's stream. load_stream_page turns the query into a StreamSelection,
 * query_page_side fetches the top-level items, load_page_threads adds what lies beneath or answers
 * them, and load_links_between adds the links that touch the result. selection_sql is the one
 * builder of the top-level statement, so pages, id queries and the stream_has_more probes agree on
 * what counts as an item. The position comparison, the ORDER BY and the in-memory merge must keep
 * to the same (created_at, id) order, or paging would skip or repeat items.
 */
#include "services/entries/stream_page.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "services/entries/entry_predicates.h"
#include "services/entries/highlight_service.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

// Must agree with stream_filter_predicate on what counts as empty. A false insights, facts or
// notebooks is the same as an unset one, and levels alone chooses nothing, so a filter holding
// just "top" leaves the stream unfiltered.
bool chooses_something(const StreamFilter& f) {
  return f.questions || f.actions || f.stray || f.insights.value_or(false) ||
         f.facts.value_or(false) || f.notebooks.value_or(false);
}

// Builds a WITH clause whose `up` holds the entries matching the seed, then climbs from each to
// its live parent in the same context and to the live entries it answers. If C sits beneath B
// beneath A and only C matches, `up` is {C, B, A}, and the top-level A is found through it. UNION
// drops ids already present, which also ends the walk should the links form a cycle. The seed is a
// condition on `e`, and ?1 must be the context.
std::string up_set(const std::string& seed) {
  return "WITH RECURSIVE up(id) AS (SELECT e.id FROM entries e WHERE e.context_id = ?1 AND "
         "e.deleted_at IS NULL AND e.moved_to IS NULL AND (" +
         seed +
         ") UNION SELECT p.id FROM up CROSS JOIN entries k ON k.id = up.id CROSS JOIN entries p "
         "ON p.id = k.parent_id AND p.deleted_at IS NULL AND p.context_id = k.context_id UNION "
         "SELECT q.id FROM up CROSS JOIN links l INDEXED BY links_from ON l.from_type = 'entry' "
         "AND l.from_id = up.id AND l.relation = 'answers' AND l.deleted_at IS NULL CROSS JOIN "
         "entries q ON q.id = l.to_id AND l.to_type = 'entry' AND q.deleted_at IS NULL AND "
         "q.context_id = ?1) ";
}

// The comparison goes into the SQL as text, since an operator cannot be a bound parameter; these
// four are the only ones let through.
bool valid_comparison(std::string_view c) {
  return c == "<" || c == ">" || c == "<=" || c == ">=";
}

std::vector<std::string> ids_of(const std::vector<Entry>& entries) {
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const Entry& e : entries) ids.push_back(e.id);
  return ids;
}

// The statement choosing top-level items with the given select list, and its parameters.
struct SelectionSql {
  std::string sql;
  store::Params params;
};

CoreResult<SelectionSql> selection_sql(const StreamSelection& s, std::string_view columns,
                                       bool descending, int64_t limit) {
  if (s.position && !valid_comparison(s.comparison)) {
    return fail(CoreError::invalid("bad comparison"));
  }
  std::string prefix;
  std::string clause;
  if (s.filter && chooses_something(*s.filter)) {
    const StreamFilter& f = *s.filter;
    // With "top" the kinds are tested on the item itself, but notebooks still climbs from any
    // linked thought. Open questions plus notebooks thus keeps an item that is an open question,
    // or one whose thread holds a thought in a live notebook. notebooks is taken out of `kinds` so
    // that it is not also tested as a plain condition; when it was the sole choice, `p` is empty.
    if (f.levels.value_or(LevelsFilter::All) == LevelsFilter::Top) {
      StreamFilter kinds = f;
      kinds.notebooks.reset();
      std::optional<std::string> p = stream_filter_predicate(kinds);
      if (f.notebooks.value_or(false)) {
        prefix = up_set(kInLiveNotebookSql);
        clause = p ? " AND ((e.moved_to IS NULL AND (" + *p + ")) OR e.id IN (SELECT id FROM up))"
                   : " AND e.id IN (SELECT id FROM up)";
      } else if (p) {
        clause = " AND (e.moved_to IS NULL AND (" + *p + "))";
      }
    } else if (std::optional<std::string> p = stream_filter_predicate(f)) {
      // At the other level the whole predicate seeds the climb, so an item stays when anything in
      // its thread matches, even if the item itself does not.
      prefix = up_set(*p);
      clause = " AND e.id IN (SELECT id FROM up)";
    }
  }
  SelectionSql out;
  out.sql = prefix + "SELECT " + std::string(columns) +
            " FROM entries e WHERE e.context_id = ?1 AND e.deleted_at IS NULL AND " +
            kTopLevelEntrySql + " AND NOT " + kAnswersLiveEntrySql + clause;
  // A row-value comparison, so equal times are settled by id: "<" with (100, 'b') takes (100, 'a')
  // and (99, 'z') but not (100, 'b') itself. Comparing created_at alone would lose or repeat items
  // that share a time.
  if (s.position) out.sql += " AND (e.created_at, e.id) " + std::string(s.comparison) + " (?2, ?3)";
  // The window holds for every page, with a position or without one.
  if (s.window) out.sql += " AND e.created_at >= ?5 AND e.created_at < ?6";
  // Both columns run the same way, as the row-value comparison needs; mixed directions would break
  // the order among equal times.
  const char* dir = descending ? "DESC" : "ASC";
  out.sql += std::string(" ORDER BY e.created_at ") + dir + ", e.id " + dir + " LIMIT ?4";

  // Without a position, ?2 and ?3 are filled with nulls so that the limit stays at ?4. The
  // window's two values are appended only when its clause is in the text, because otherwise the
  // statement has no ?5 and ?6 to bind.
  out.params = {std::string(s.context_id), store::sql_null(), store::sql_null(), limit};
  if (s.position) {
    out.params[1] = s.position->first;
    out.params[2] = s.position->second;
  }
  if (s.window) {
    out.params.emplace_back(s.window->from);
    out.params.emplace_back(s.window->before);
  }
  return out;
}

// One side of a page: its top-level items read whole, so that the threads need not read them
// again, with one row more than it keeps: that row tells whether the stream goes on past the
// side, which spares the probe for it.
struct PageSide {
  std::vector<Entry> items;
  bool more = false;
};

CoreResult<PageSide> query_page_side(store::Connection& c, const StreamSelection& s,
                                     bool descending, int64_t limit) {
  static const std::string columns = store::qualify_columns("e", store::kEntryColumns);
  QM_TRY_ASSIGN(SelectionSql q, selection_sql(s, columns, descending, limit + 1));
  QM_TRY_ASSIGN(store::Statement st, c.prepare(q.sql));
  QM_TRY(st.bind_all(q.params));
  PageSide side;
  QM_TRY_ASSIGN(side.items, collect_entries(st));
  // The spare row is the last in the reading direction, so the cut drops the item farthest from
  // the start. With limit 2 and items 9, 8, 7 read newest first, 9 and 8 stay and more is true.
  side.more = static_cast<int64_t>(side.items.size()) > limit;
  if (side.more) side.items.resize(static_cast<size_t>(limit));
  return side;
}

StreamKey key_of(const Entry& e) {
  return {e.created_at, e.id};
}

// The same order as the SQL's ORDER BY created_at, id. std::merge relies on both of its inputs
// already being sorted by it.
bool sorts_before(const Entry& a, const Entry& b) {
  return a.created_at != b.created_at ? a.created_at < b.created_at : a.id < b.id;
}

// The live thoughts of the context beneath the given items at any depth or answering anything
// in their threads, the items themselves left out, ascending by (created_at, id). The walk is
// the one of the threads' statement; it starts one step down, so that no item is read twice.
CoreResult<std::vector<Entry>> load_thread_members(store::Connection& c,
                                                   std::string_view context_id,
                                                   const std::vector<std::string>& top_ids) {
  // The first two arms step from the given ids to their replies and answers, and the last two
  // repeat that from each id found. An answer enters `sub` without a look at its own deleted_at,
  // so live replies beneath a deleted answer are still reached; the outer SELECT then drops the
  // deleted answer itself. The context is tested only there too, so the walk may pass through
  // another context without returning its thoughts.
  static const std::string sql =
      "WITH RECURSIVE sub(id) AS (SELECT e.id FROM json_each(?1) j CROSS JOIN entries e ON "
      "e.parent_id = j.value AND e.deleted_at IS NULL UNION SELECT l.from_id FROM json_each(?1) "
      "j CROSS JOIN links l INDEXED BY links_to ON l.to_type = 'entry' AND l.to_id = j.value AND "
      "l.relation = 'answers' AND l.from_type = 'entry' AND l.deleted_at IS NULL UNION SELECT "
      "e.id FROM sub CROSS JOIN entries e ON e.parent_id = sub.id AND e.deleted_at IS NULL "
      "UNION SELECT l.from_id FROM sub CROSS JOIN links l INDEXED BY links_to ON l.to_type = "
      "'entry' AND l.to_id = sub.id AND l.relation = 'answers' AND l.from_type = 'entry' AND "
      "l.deleted_at IS NULL) SELECT " +
      store::qualify_columns("e", store::kEntryColumns) +
      " FROM sub CROSS JOIN entries e ON e.id = sub.id WHERE e.deleted_at IS NULL AND "
      "e.context_id = ?2 ORDER BY e.created_at, e.id";
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({store::json_string_array(top_ids), std::string(context_id)}));
  return collect_entries(st);
}

// Each thought's highlights and notebooks.
CoreStatus load_thread_facts(store::Connection& c, std::vector<Entry>& entries) {
  QM_TRY_ASSIGN(HighlightMap highlights, load_highlights(c, ids_of(entries)));
  for (Entry& e : entries) {
    if (auto list = take_entry_highlights(highlights, e.id)) e.highlights = std::move(*list);
  }
  return load_entry_notebooks(c, entries);
}

// The page's items (ascending) and everything in their threads, ascending, with highlights and
// notebooks. A thought reached from one item may itself be another item of the page (beneath a
// deleted thought that still answers), so the two lists are merged without repeats.
CoreResult<std::vector<Entry>> load_page_threads(store::Connection& c, std::string_view context_id,
                                                 std::vector<Entry> top) {
  if (top.empty()) return top;
  QM_TRY_ASSIGN(std::vector<Entry> members, load_thread_members(c, context_id, ids_of(top)));
  std::vector<Entry> entries;
  if (members.empty()) {
    entries = std::move(top);
  } else {
    entries.reserve(top.size() + members.size());
    std::merge(std::make_move_iterator(top.begin()), std::make_move_iterator(top.end()),
               std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()),
               std::back_inserter(entries), sorts_before);
    // Copies of one thought have equal keys, so the merge leaves them side by side, which
    // std::unique needs. Items A, C and members B, C merge to A, B, C, C, and one C is kept.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.id == b.id; }),
                  entries.end());
  }
  // Runs after the repeats are gone, because load_entry_notebooks needs each thought once.
  QM_TRY(load_thread_facts(c, entries));
  return entries;
}

}  // namespace

CoreResult<StreamKey> parse_stream_position(std::string_view text) {
  auto refuse = [&] {
    return fail(CoreError::invalid("not a position in a stream: " + std::string(text)));
  };
  // Only the first colon splits, so "5:a:b" gives the time 5 and the id "a:b".
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return refuse();
  std::string_view time = text.substr(0, colon);
  std::string_view id = text.substr(colon + 1);
  if (id.empty()) return refuse();
  bool negative = false;
  // std::from_chars takes no leading plus, so the sign is removed here and only a minus is put
  // back.
  if (!time.empty() && (time.front() == '+' || time.front() == '-')) {
    negative = time.front() == '-';
    time.remove_prefix(1);
  }
  // Digits alone may remain after the sign. Without this test "+-5:x" would lose its plus and then
  // parse as -5.
  if (time.empty() ||
      !std::all_of(time.begin(), time.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return refuse();
  }
  // Parse the magnitude with its sign so that the smallest 64-bit value fits too.
  std::string digits = negative ? "-" + std::string(time) : std::string(time);
  int64_t at = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), at);
  // A time beyond 64 bits, such as 9223372036854775808, ends here as an error from from_chars
  // rather than wrapping round.
  if (ec != std::errc() || end != digits.data() + digits.size()) return refuse();
  return StreamKey{at, std::string(id)};
}

// Joins the chosen conditions with OR, so an entry passes when it meets one of them. The result
// has no brackets round the whole, and callers must add them before joining it with AND, as
// selection_sql and up_set do. levels is not read here; selection_sql applies it.
std::optional<std::string> stream_filter_predicate(const StreamFilter& f) {
  std::vector<std::string> parts;
  if (f.questions) {
    const char* state =
        *f.questions == QuestionsFilter::Open         ? "e.state = 'open' AND e.in_progress = 0"
        : *f.questions == QuestionsFilter::InProgress ? "e.state = 'open' AND e.in_progress = 1"
                                                      : "e.state = 'resolved'";
    parts.push_back(std::string("(e.kind = 'question' AND ") + state + ")");
  }
  if (f.actions) {
    const char* state =
        *f.actions == ActionsFilter::Open ? "e.state = 'open'" : "e.state = 'resolved'";
    parts.push_back(std::string("(e.kind = 'action' AND ") + state + ")");
  }
  if (f.insights.value_or(false))
    parts.emplace_back("(e.kind = 'insight' AND e.state <> 'dropped')");
  if (f.facts.value_or(false)) parts.emplace_back("(e.kind = 'fact' AND e.state <> 'dropped')");
  if (f.stray) {
    parts.push_back(stray_entry_sql(*f.stray != StrayFilter::Open));
  }
  if (f.notebooks.value_or(false)) parts.emplace_back(kInLiveNotebookSql);
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += " OR ";
    out += p;
  }
  return out;
}

// The limit is used as given; the clamp to the page maximum is in load_stream_page.
CoreResult<std::vector<StreamKey>> query_stream_ids(store::Connection& c, const StreamSelection& s,
                                                    bool descending, int64_t limit) {
  QM_TRY_ASSIGN(SelectionSql q, selection_sql(s, "e.created_at, e.id", descending, limit));
  QM_TRY_ASSIGN(store::Statement st, c.prepare(q.sql));
  QM_TRY(st.bind_all(q.params));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<StreamKey> {
    StreamKey key;
    QM_TRY_ASSIGN(key.first, row.i64(0));
    QM_TRY_ASSIGN(key.second, row.text(1));
    return key;
  });
}

CoreResult<bool> stream_has_more(store::Connection& c, const StreamSelection& s) {
  // "<" and "<=" look towards older items, so the reading runs newest first and one row settles
  // the answer. The empty test comes first because front() on an empty view is undefined.
  bool descending = !s.comparison.empty() && s.comparison.front() == '<';
  QM_TRY_ASSIGN(std::vector<StreamKey> ids, query_stream_ids(c, s, descending, 1));
  return !ids.empty();
}

CoreResult<std::vector<Entry>> load_stream_threads(store::Connection& c,
                                                   std::string_view context_id,
                                                   const std::vector<std::string>& top_ids) {
  if (top_ids.empty()) return std::vector<Entry>();
  // Unlike load_thread_members, the given ids seed `sub` themselves, so they are returned along
  // with their threads, provided they are live and in this context.
  static const std::string sql =
      "WITH RECURSIVE sub(id) AS (SELECT CAST(value AS TEXT) FROM json_each(?1) UNION SELECT e.id "
      "FROM sub JOIN entries e ON e.parent_id = sub.id AND e.deleted_at IS NULL UNION SELECT "
      "l.from_id FROM sub CROSS JOIN links l INDEXED BY links_to ON l.to_type = 'entry' AND "
      "l.to_id = sub.id AND l.relation = 'answers' AND l.from_type = 'entry' AND l.deleted_at IS "
      "NULL) SELECT " +
      store::qualify_columns("e", store::kEntryColumns) +
      " FROM sub CROSS JOIN entries e ON e.id = sub.id WHERE e.deleted_at IS NULL AND "
      "e.context_id = ?2 ORDER BY e.created_at, e.id";
  std::vector<Entry> entries;
  {
    // The inner scope ends this statement before load_thread_facts prepares its own on the same
    // connection.
    QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
    QM_TRY(st.bind_all({store::json_string_array(top_ids), std::string(context_id)}));
    QM_TRY_ASSIGN(entries, collect_entries(st));
  }
  QM_TRY(load_thread_facts(c, entries));
  return entries;
}

// Each thought must appear once in entries: json_each yields a row per id, so a repeated id would
// have its notebooks listed twice.
CoreStatus load_entry_notebooks(store::Connection& c, std::vector<Entry>& entries) {
  if (entries.empty()) return {};
  static const std::string sql =
      "SELECT l.thought_id, x.id, x.title, (SELECT COUNT(*) FROM exploration_notes n WHERE "
      "n.exploration_id = x.id AND n.deleted_at IS NULL) FROM json_each(?1) j CROSS JOIN "
      "exploration_thought_links l INDEXED BY exploration_thought_links_by_thought ON "
      "l.thought_id = j.value AND l.deleted_at IS NULL CROSS JOIN explorations x ON x.id = "
      "l.exploration_id AND x.deleted_at IS NULL ORDER BY x.created_at, x.id";
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({store::json_string_array(ids_of(entries))}));
  std::unordered_map<std::string, std::vector<NotebookRef>> by_thought;
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(std::string thought, st.text(0));
    NotebookRef ref;
    QM_TRY_ASSIGN(ref.id, st.text(1));
    QM_TRY_ASSIGN(ref.title, st.text(2));
    QM_TRY_ASSIGN(ref.notes, st.i64(3));
    // Rows arrive by the notebook's (created_at, id) across all the thoughts, so appending leaves
    // each thought's own list in that order.
    by_thought[thought].push_back(std::move(ref));
  }
  for (Entry& e : entries) {
    auto it = by_thought.find(e.id);
    // A thought without a live notebook gets an empty list, replacing whatever the field held
    // before.
    e.explorations = it == by_thought.end() ? std::vector<NotebookRef>() : it->second;
  }
  return {};
}

namespace {

// The live links from or to the thoughts (each id given once), each link once, by (created_at,
// id). The list drives both probes, so a link costs a look-up of the index rather than a list
// built for IN; a link between two of the thoughts is taken from its first end only.
CoreResult<std::vector<Link>> links_touching(store::Connection& c,
                                             const std::vector<std::string>& ids) {
  // A compound SELECT is sorted here by column position, so kLinkColumns must keep id first and
  // created_at eighth. For a link from A to B with both in `page`, the first arm returns it at A
  // and the second skips it at B; if only B is in `page`, the second arm alone returns it.
  static const std::string sql = [] {
    const std::string cols = "SELECT " + store::qualify_columns("l", store::kLinkColumns);
    return "WITH page(id) AS MATERIALIZED (SELECT value FROM json_each(?1)) " + cols +
           " FROM page CROSS JOIN links l INDEXED BY links_from ON l.from_type = 'entry' AND "
           "l.from_id = page.id AND l.deleted_at IS NULL UNION ALL " +
           cols +
           " FROM page CROSS JOIN links l INDEXED BY links_to ON l.to_type = 'entry' AND l.to_id "
           "= page.id AND l.deleted_at IS NULL WHERE NOT (l.from_type = 'entry' AND l.from_id IN "
           "page) ORDER BY 8, 1";  // created_at, id
  }();
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({store::json_string_array(ids)}));
  return collect_links(st);
}

}  // namespace

CoreResult<std::vector<LinkView>> load_links_between(store::Connection& c,
                                                     const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<LinkView>();
  // Threads can share a thought (one beneath a deleted answer is reached from the question and
  // stands on its own too); each id is looked up once, or its links would come twice.
  std::vector<std::string> distinct;
  distinct.reserve(ids.size());
  // The views point into the strings of `ids`, which outlive the set.
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  QM_TRY_ASSIGN(std::vector<Link> links, links_touching(c, distinct));
  return describe_link_endpoints(c, links);
}

CoreResult<std::vector<LinkView>> load_links_between(store::Connection& c,
                                                     const std::vector<Entry>& entries) {
  if (entries.empty()) return std::vector<LinkView>();
  // The ids go on without removing repeats, so entries must already be distinct, as
  // load_page_threads leaves them.
  QM_TRY_ASSIGN(std::vector<Link> links, links_touching(c, ids_of(entries)));
  // The thoughts just read describe the ends they are; only the other ends are read.
  std::unordered_map<std::string_view, const Entry*> by_id;
  // Keys and pointers refer into entries, which must not be changed while the map is in use.
  by_id.reserve(entries.size());
  for (const Entry& e : entries) by_id.emplace(e.id, &e);
  std::vector<LinkEnd> known;
  // Describes a thought the first time it turns up as a link's end, then erases it from the map. A
  // thought with ten links is added to `known` once, and one with no links is not described at
  // all.
  auto know = [&](store::EntityType type, const std::string& id) {
    if (type != store::EntityType::Entry) return;
    auto it = by_id.find(id);
    if (it == by_id.end()) return;
    const Entry& e = *it->second;
    known.push_back(entry_link_end(e.id, e.body, e.context_id, e.kind));
    by_id.erase(it);
  };
  for (const Link& l : links) {
    know(l.from_type, l.from_id);
    know(l.to_type, l.to_id);
  }
  return describe_link_endpoints(c, links, known);
}

// When several anchors are set, around wins over before, before over after, and after over oldest;
// with none of them the page holds the newest items. Whichever branch runs must leave `top`
// ascending, since the merge with the thread members depends on it.
CoreResult<StreamPage> load_stream_page(store::Connection& c, const StreamQuery& q) {
  // A missing limit becomes 100, 0 or a negative one becomes 1, and 9999 becomes 500.
  int64_t limit = std::clamp<int64_t>(q.limit.value_or(kStreamDefaultLimit), 1, kStreamMaxLimit);
  std::optional<DateWindow> window;
  if (q.created_from || q.created_before) {
    // A window with one end given is opened at the other by the extreme 64-bit value, so the SQL
    // needs a single form.
    window = DateWindow{q.created_from.value_or(std::numeric_limits<int64_t>::min()),
                        q.created_before.value_or(std::numeric_limits<int64_t>::max())};
  }
  const StreamFilter* filter = nullptr;
  if (q.filter && chooses_something(*q.filter)) filter = &*q.filter;

  // The filter and window go into the probes as well as the page reads, so older and newer speak
  // of the filtered stream, not of the whole context. The context and filter are borrowed from
  // `q`.
  auto selection = [&](std::optional<StreamKey> position, std::string_view comparison) {
    return StreamSelection{q.context_id, filter, std::move(position), comparison, window};
  };

  // Whether the stream goes on before the page's first item and after its last, when the side
  // read for the page already tells.
  std::optional<bool> older_known, newer_known;
  std::vector<Entry> top;
  // The older side comes newest first.
  auto oldest_first = [](std::vector<Entry>& items) {
    return std::vector<Entry>(std::make_move_iterator(items.rbegin()),
                              std::make_move_iterator(items.rend()));
  };
  if (q.around) {
    QM_TRY_ASSIGN(StreamKey p, parse_stream_position(*q.around));
    // Shares the limit between both sides and lets one take up what the other lacks. With limit 10
    // and two newer items, the first read asks for 5 and gets 2, so the older side asks for 8.
    // With plenty newer but only two older, the older side asks for 5 and gets 2, fewer than half,
    // so the newer side is read again for 8. The anchor itself falls on the older side through
    // "<=".
    int64_t half = std::max<int64_t>(limit / 2, 1);
    QM_TRY_ASSIGN(PageSide newer,
                  query_page_side(c, selection(p, ">"), false, std::max<int64_t>(limit - half, 1)));
    QM_TRY_ASSIGN(
        PageSide older,
        query_page_side(c, selection(p, "<="), true,
                        std::max<int64_t>(limit - static_cast<int64_t>(newer.items.size()), 1)));
    if (static_cast<int64_t>(older.items.size()) < half) {
      QM_TRY_ASSIGN(
          newer,
          query_page_side(c, selection(p, ">"), false,
                          std::max<int64_t>(limit - static_cast<int64_t>(older.items.size()), 1)));
    }
    top = oldest_first(older.items);
    top.insert(top.end(), std::make_move_iterator(newer.items.begin()),
               std::make_move_iterator(newer.items.end()));
    // Nothing lies between the two sides: before the first item is what the older side left out
    // (or, with no older item, nothing at all), and likewise after the last.
    older_known = older.more;
    newer_known = newer.more;
  } else if (q.before) {
    QM_TRY_ASSIGN(StreamKey p, parse_stream_position(*q.before));
    QM_TRY_ASSIGN(PageSide side, query_page_side(c, selection(p, "<"), true, limit));
    top = oldest_first(side.items);
    older_known = side.more;
  } else if (q.after) {
    QM_TRY_ASSIGN(StreamKey p, parse_stream_position(*q.after));
    QM_TRY_ASSIGN(PageSide side, query_page_side(c, selection(p, ">"), false, limit));
    top = std::move(side.items);
    newer_known = side.more;
  } else if (q.oldest.value_or(false)) {
    QM_TRY_ASSIGN(PageSide side, query_page_side(c, selection(std::nullopt, ""), false, limit));
    top = std::move(side.items);
    newer_known = side.more;
  } else {
    QM_TRY_ASSIGN(PageSide side, query_page_side(c, selection(std::nullopt, ""), true, limit));
    top = oldest_first(side.items);
    older_known = side.more;
  }

  StreamPage page;
  // Taken from the top-level items before they are moved away. page.entries cannot serve, since it
  // also holds thread members, which may sort before the first item or after the last.
  std::optional<StreamKey> first, last;
  if (!top.empty()) {
    first = key_of(top.front());
    last = key_of(top.back());
  }
  QM_TRY_ASSIGN(page.entries, load_page_threads(c, q.context_id, std::move(top)));
  QM_TRY_ASSIGN(page.links, load_links_between(c, page.entries));

  // A side whose spare row was read needs no further query. A "before" page, for example, knows
  // older already and probes only for items past its last one.
  if (first) {
    if (older_known) {
      page.older = *older_known;
    } else {
      QM_TRY_ASSIGN(page.older, stream_has_more(c, selection(*first, "<")));
    }
    if (newer_known) {
      page.newer = *newer_known;
    } else {
      QM_TRY_ASSIGN(page.newer, stream_has_more(c, selection(*last, ">")));
    }
  } else if (q.before) {
    // With nothing before the position, older stays false, and ">=" counts an item exactly at the
    // position as newer. An empty "after" page mirrors this with "<=". For the other kinds an
    // empty page means that nothing matched at all, so both flags stay false.
    QM_TRY_ASSIGN(StreamKey p, parse_stream_position(*q.before));
    QM_TRY_ASSIGN(page.newer, stream_has_more(c, selection(p, ">=")));
  } else if (q.after) {
    QM_TRY_ASSIGN(StreamKey p, parse_stream_position(*q.after));
    QM_TRY_ASSIGN(page.older, stream_has_more(c, selection(p, "<=")));
  }
  return page;
}

void write_stream_page_json(json::Writer& w, const StreamPage& page) {
  w.begin_object();
  write_entries_field(w, "entries", page.entries);
  write_links_field(w, page.links);
  w.field("older", page.older);
  w.field("newer", page.newer);
  w.end_object();
}

}  // namespace qm::services
