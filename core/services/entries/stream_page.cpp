#include "services/entries/stream_page.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "services/entries/entry_predicates.h"
#include "services/entries/highlight_service.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

bool chooses_something(const StreamFilter& f) {
  return f.questions || f.actions || f.stray || f.insights.value_or(false) ||
         f.facts.value_or(false) || f.notebooks.value_or(false);
}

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

bool valid_comparison(std::string_view c) {
  return c == "<" || c == ">" || c == "<=" || c == ">=";
}

std::vector<std::string> ids_of(const std::vector<Entry>& entries) {
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (const Entry& e : entries) ids.push_back(e.id);
  return ids;
}

// One side of a page, read with one row more than it keeps: that row tells whether the stream
// goes on past the side, which spares the probe for it.
struct PageSide {
  std::vector<StreamKey> keys;
  bool more = false;
};

CoreResult<PageSide> query_page_side(store::Connection& c, const StreamSelection& s,
                                     bool descending, int64_t limit) {
  PageSide side;
  QM_TRY_ASSIGN(side.keys, query_stream_ids(c, s, descending, limit + 1));
  side.more = static_cast<int64_t>(side.keys.size()) > limit;
  if (side.more) side.keys.resize(static_cast<size_t>(limit));
  return side;
}

}  // namespace

CoreResult<StreamKey> parse_stream_position(std::string_view text) {
  auto refuse = [&] {
    return fail(CoreError::invalid("not a position in a stream: " + std::string(text)));
  };
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return refuse();
  std::string_view time = text.substr(0, colon);
  std::string_view id = text.substr(colon + 1);
  if (id.empty()) return refuse();
  bool negative = false;
  if (!time.empty() && (time.front() == '+' || time.front() == '-')) {
    negative = time.front() == '-';
    time.remove_prefix(1);
  }
  if (time.empty() ||
      !std::all_of(time.begin(), time.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return refuse();
  }
  // Parse the magnitude with its sign so that the smallest 64-bit value fits too.
  std::string digits = negative ? "-" + std::string(time) : std::string(time);
  int64_t at = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), at);
  if (ec != std::errc() || end != digits.data() + digits.size()) return refuse();
  return StreamKey{at, std::string(id)};
}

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

CoreResult<std::vector<StreamKey>> query_stream_ids(store::Connection& c, const StreamSelection& s,
                                                    bool descending, int64_t limit) {
  if (s.position && !valid_comparison(s.comparison)) {
    return fail(CoreError::invalid("bad comparison"));
  }
  std::string prefix;
  std::string clause;
  if (s.filter && chooses_something(*s.filter)) {
    const StreamFilter& f = *s.filter;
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
      prefix = up_set(*p);
      clause = " AND e.id IN (SELECT id FROM up)";
    }
  }
  std::string sql = prefix +
                    "SELECT e.created_at, e.id FROM entries e WHERE e.context_id = ?1 AND "
                    "e.deleted_at IS NULL AND " +
                    kTopLevelEntrySql + " AND NOT " + kAnswersLiveEntrySql + clause;
  if (s.position) sql += " AND (e.created_at, e.id) " + std::string(s.comparison) + " (?2, ?3)";
  // The window holds for every page, with a position or without one.
  if (s.window) sql += " AND e.created_at >= ?5 AND e.created_at < ?6";
  const char* dir = descending ? "DESC" : "ASC";
  sql += std::string(" ORDER BY e.created_at ") + dir + ", e.id " + dir + " LIMIT ?4";

  store::Params params{std::string(s.context_id), store::sql_null(), store::sql_null(), limit};
  if (s.position) {
    params[1] = s.position->first;
    params[2] = s.position->second;
  }
  if (s.window) {
    params.emplace_back(s.window->from);
    params.emplace_back(s.window->before);
  }
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<StreamKey> {
    StreamKey key;
    QM_TRY_ASSIGN(key.first, row.i64(0));
    QM_TRY_ASSIGN(key.second, row.text(1));
    return key;
  });
}

CoreResult<bool> stream_has_more(store::Connection& c, const StreamSelection& s) {
  bool descending = !s.comparison.empty() && s.comparison.front() == '<';
  QM_TRY_ASSIGN(std::vector<StreamKey> ids, query_stream_ids(c, s, descending, 1));
  return !ids.empty();
}

CoreResult<std::vector<Entry>> load_stream_threads(store::Connection& c,
                                                   std::string_view context_id,
                                                   const std::vector<std::string>& top_ids) {
  if (top_ids.empty()) return std::vector<Entry>();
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
    QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
    QM_TRY(st.bind_all({store::json_string_array(top_ids), std::string(context_id)}));
    QM_TRY_ASSIGN(entries, collect_entries(st));
  }
  QM_TRY_ASSIGN(HighlightMap highlights, load_highlights(c, ids_of(entries)));
  for (Entry& e : entries) {
    if (auto list = take_entry_highlights(highlights, e.id)) e.highlights = std::move(*list);
  }
  QM_TRY(load_entry_notebooks(c, entries));
  return entries;
}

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
    by_thought[thought].push_back(std::move(ref));
  }
  for (Entry& e : entries) {
    auto it = by_thought.find(e.id);
    e.explorations = it == by_thought.end() ? std::vector<NotebookRef>() : it->second;
  }
  return {};
}

CoreResult<std::vector<LinkView>> load_links_between(store::Connection& c,
                                                     const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<LinkView>();
  static const std::string sql = [] {
    std::string cols = std::string("SELECT ") + store::kLinkColumns;
    return cols +
           " FROM links WHERE deleted_at IS NULL AND from_type = 'entry' AND from_id IN (SELECT "
           "value FROM json_each(?1)) UNION " +
           cols +
           " FROM links WHERE deleted_at IS NULL AND to_type = 'entry' AND to_id IN (SELECT value "
           "FROM json_each(?1)) ORDER BY created_at, id";
  }();
  std::vector<Link> links;
  {
    QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
    QM_TRY(st.bind_all({store::json_string_array(ids)}));
    QM_TRY_ASSIGN(links, collect_links(st));
  }
  return describe_link_endpoints(c, links);
}

CoreResult<StreamPage> load_stream_page(store::Connection& c, const StreamQuery& q) {
  int64_t limit = std::clamp<int64_t>(q.limit.value_or(kStreamDefaultLimit), 1, kStreamMaxLimit);
  std::optional<DateWindow> window;
  if (q.created_from || q.created_before) {
    window = DateWindow{q.created_from.value_or(std::numeric_limits<int64_t>::min()),
                        q.created_before.value_or(std::numeric_limits<int64_t>::max())};
  }
  const StreamFilter* filter = nullptr;
  if (q.filter && chooses_something(*q.filter)) filter = &*q.filter;

  auto selection = [&](std::optional<StreamKey> position, std::string_view comparison) {
    return StreamSelection{q.context_id, filter, std::move(position), comparison, window};
  };

  // Whether the stream goes on before the page's first item and after its last, when the side
  // read for the page already tells.
  std::optional<bool> older_known, newer_known;
  std::vector<StreamKey> top;
  if (q.around) {
    QM_TRY_ASSIGN(StreamKey p, parse_stream_position(*q.around));
    int64_t half = std::max<int64_t>(limit / 2, 1);
    QM_TRY_ASSIGN(PageSide newer,
                  query_page_side(c, selection(p, ">"), false, std::max<int64_t>(limit - half, 1)));
    QM_TRY_ASSIGN(
        PageSide older,
        query_page_side(c, selection(p, "<="), true,
                        std::max<int64_t>(limit - static_cast<int64_t>(newer.keys.size()), 1)));
    if (static_cast<int64_t>(older.keys.size()) < half) {
      QM_TRY_ASSIGN(
          newer,
          query_page_side(c, selection(p, ">"), false,
                          std::max<int64_t>(limit - static_cast<int64_t>(older.keys.size()), 1)));
    }
    top.assign(older.keys.rbegin(), older.keys.rend());
    top.insert(top.end(), newer.keys.begin(), newer.keys.end());
    // Nothing lies between the two sides: before the first item is what the older side left out
    // (or, with no older item, nothing at all), and likewise after the last.
    older_known = older.more;
    newer_known = newer.more;
  } else if (q.before) {
    QM_TRY_ASSIGN(StreamKey p, parse_stream_position(*q.before));
    QM_TRY_ASSIGN(PageSide side, query_page_side(c, selection(p, "<"), true, limit));
    top.assign(side.keys.rbegin(), side.keys.rend());
    older_known = side.more;
  } else if (q.after) {
    QM_TRY_ASSIGN(StreamKey p, parse_stream_position(*q.after));
    QM_TRY_ASSIGN(PageSide side, query_page_side(c, selection(p, ">"), false, limit));
    top = std::move(side.keys);
    newer_known = side.more;
  } else if (q.oldest.value_or(false)) {
    QM_TRY_ASSIGN(PageSide side, query_page_side(c, selection(std::nullopt, ""), false, limit));
    top = std::move(side.keys);
    newer_known = side.more;
  } else {
    QM_TRY_ASSIGN(PageSide side, query_page_side(c, selection(std::nullopt, ""), true, limit));
    top.assign(side.keys.rbegin(), side.keys.rend());
    older_known = side.more;
  }

  StreamPage page;
  std::vector<std::string> top_ids;
  top_ids.reserve(top.size());
  for (const StreamKey& k : top) top_ids.push_back(k.second);
  QM_TRY_ASSIGN(page.entries, load_stream_threads(c, q.context_id, top_ids));
  QM_TRY_ASSIGN(page.links, load_links_between(c, ids_of(page.entries)));

  if (!top.empty()) {
    if (older_known) {
      page.older = *older_known;
    } else {
      QM_TRY_ASSIGN(page.older, stream_has_more(c, selection(top.front(), "<")));
    }
    if (newer_known) {
      page.newer = *newer_known;
    } else {
      QM_TRY_ASSIGN(page.newer, stream_has_more(c, selection(top.back(), ">")));
    }
  } else if (q.before) {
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
