/*
 * Keeps coloured spans of a thought's text in step with that text when one is added, some are
 * removed or the body is edited. Offsets count UTF-16 units, so the body goes through to_utf16
 * before offsets are applied to it. Adding and removing open their own write and finish by
 * recording a change of the owning thought, while re-anchoring runs in the caller's transaction
 * and records none. Removal sets deleted_at, and the lists come from load_highlights, which leaves
 * such rows out.
 */
#include "services/entries/highlight_service.h"

#include <algorithm>

#include "services/contexts/text.h"
#include "services/entries/entry_service.h"
#include "services/entries/utf16.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

// Reads columns by position, so the order must stay that of store::kHighlightColumns, which
// load_highlights selects.
CoreResult<Highlight> highlight_row(const store::Statement& st) {
  Highlight h;
  QM_TRY_ASSIGN(h.id, st.text(0));
  QM_TRY_ASSIGN(h.entry_id, st.text(1));
  QM_TRY_ASSIGN(h.start, st.i64(2));
  QM_TRY_ASSIGN(h.end, st.i64(3));
  QM_TRY_ASSIGN(h.quoted_text, st.text(4));
  QM_TRY_ASSIGN(h.color, st.text(5));
  QM_TRY_ASSIGN(h.resolved, st.boolean(6));
  QM_TRY_ASSIGN(h.created_at, st.i64(7));
  return h;
}

// Needs 0 <= start <= end with start within the text: substr throws when start lies past the end,
// and a negative value turns huge in the cast.
std::string span_text(std::u16string_view units, int64_t start, int64_t end) {
  return from_utf16_lossy(
      units.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string colors_list() {
  std::string out;
  for (std::string_view c : kHighlightColors) {
    if (!out.empty()) out += ", ";
    out += c;
  }
  return out;
}

CoreResult<std::vector<Highlight>> highlights_of(store::Connection& c, const std::string& id) {
  QM_TRY_ASSIGN(HighlightMap map, load_highlights(c, {id}));
  return take_entry_highlights(map, id).value_or(std::vector<Highlight>());
}

// The one place where the text moved: how many units before it and after it are unchanged.
struct CommonEnds {
  size_t prefix = 0;
  size_t suffix = 0;
};

// Takes the prefix first, then gives the suffix only what is left of the shorter text, so no unit
// is counted at both ends. From "aa" to "aaa" the prefix is 2, the room 0 and the suffix 0.
CommonEnds common_ends(std::u16string_view a, std::u16string_view b) {
  CommonEnds r;
  size_t n = std::min(a.size(), b.size());
  while (r.prefix < n && a[r.prefix] == b[r.prefix]) ++r.prefix;
  size_t room = n - r.prefix;
  while (r.suffix < room && a[a.size() - 1 - r.suffix] == b[b.size() - 1 - r.suffix]) ++r.suffix;
  return r;
}

// The one position of `q` in `text` (overlapping occurrences counted apart), or none when it
// occurs never or more than once.
std::optional<size_t> unique_position(std::u16string_view text, std::u16string_view q) {
  size_t first = text.find(q);
  if (first == std::u16string_view::npos) return std::nullopt;
  // Searching on from first + 1, not from the end of the match, catches overlaps: "aa" in "aaa" is
  // found at 0 and at 1, so it has no single position.
  if (text.find(q, first + 1) != std::u16string_view::npos) return std::nullopt;
  return first;
}

}  // namespace

CoreResult<HighlightMap> load_highlights(store::Connection& c,
                                         const std::vector<std::string>& ids) {
  HighlightMap out;
  if (ids.empty()) return out;
  // Driven by the list, one probe of the index per thought: cheaper than a list built for IN.
  static const std::string sql =
      "SELECT " + store::qualify_columns("h", store::kHighlightColumns) +
      " FROM json_each(?1) j CROSS JOIN highlights h ON h.entry_id = j.value AND h.deleted_at IS "
      "NULL ORDER BY h.entry_id, h.resolved DESC, h.start_offset, h.created_at, h.id";
  // The ids travel as one JSON array, so the statement text is the same for any number of them. An
  // id given twice would yield its rows twice.
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({store::json_string_array(ids)}));
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(Highlight h, highlight_row(st));
    std::string key = h.entry_id;
    out[key].push_back(std::move(h));
  }
  return out;
}

std::optional<std::vector<Highlight>> take_entry_highlights(HighlightMap& map,
                                                            const std::string& entry_id) {
  auto it = map.find(entry_id);
  if (it == map.end()) return std::nullopt;
  std::vector<Highlight> list = std::move(it->second);
  map.erase(it);
  return list;
}

// The deleted_at test keeps a repeated delete from moving the time or raising rev again. Recording
// the thought's change is left to the caller.
CoreStatus delete_highlight(store::Tx& tx, std::string_view id) {
  QM_TRY(tx.conn.execute(
      "UPDATE highlights SET deleted_at = ?2, updated_at = ?2, rev = rev + 1 WHERE id = ?1 AND "
      "deleted_at IS NULL",
      {std::string(id), tx.at}));
  return {};
}

// Rewrites quoted_text along with the offsets because reanchor_highlights searches for that text;
// an old, longer quote would bring back the part that was cut off.
CoreStatus trim_highlight(store::Tx& tx, std::string_view id, std::u16string_view body,
                          int64_t start, int64_t end) {
  QM_TRY(tx.conn.execute(
      "UPDATE highlights SET start_offset = ?2, end_offset = ?3, quoted_text = ?4, updated_at = "
      "?5, rev = rev + 1 WHERE id = ?1",
      {std::string(id), start, end, span_text(body, start, end), tx.at}));
  return {};
}

CoreStatus record_highlight_change(store::Tx& tx, std::string_view entry_id) {
  // The query does not test deleted_at, so a tombstoned thought still gets its record; a missing
  // row ends the call without an error.
  QM_TRY_ASSIGN(store::Statement st, tx.conn.prepare("SELECT rev FROM entries WHERE id = ?1"));
  QM_TRY(st.bind_all({std::string(entry_id)}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return {};
  QM_TRY_ASSIGN(int64_t rev, st.i64(0));
  st = store::Statement();
  return store::record_change(tx, "entry", entry_id, "put", rev);
}

CoreResult<std::vector<Highlight>> add_highlight(store::Store& store, std::string_view entry_id,
                                                 int64_t start, int64_t end,
                                                 std::string_view color) {
  if (std::find(kHighlightColors.begin(), kHighlightColors.end(), color) ==
      kHighlightColors.end()) {
    return fail(CoreError::invalid("a highlight is one of " + colors_list()));
  }
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<std::vector<Highlight>> {
    QM_TRY_ASSIGN(Entry entry, get_entry(tx.conn, entry_id));
    std::u16string body = to_utf16(entry.body);
    const auto len = static_cast<int64_t>(body.size());
    // The span is half open: in a body of 5 units, 0 to 5 is the whole text, while 3 to 3 is empty
    // and refused. The indexing below relies on this test.
    if (start < 0 || start >= end || end > len) return fail(CoreError::invalid(kSpanMissing));
    // A low surrogate at an offset means the cut falls between the halves of a pair. For a single
    // emoji of 2 units, offset 1 is refused as start and as end; an end of 2 is the end of the
    // text and is not looked up.
    if ((start > 0 && is_low_surrogate(body[static_cast<size_t>(start)])) ||
        (end < len && is_low_surrogate(body[static_cast<size_t>(end)]))) {
      return fail(CoreError::invalid(kSpanInsideCharacter));
    }
    if (trim_white_space(span_text(body, start, end)).empty()) {
      return fail(CoreError::invalid(kSpanBlank));
    }

    QM_TRY_ASSIGN(std::vector<Highlight> all, highlights_of(tx.conn, entry.id));
    std::vector<Highlight> kept;
    for (Highlight& h : all) {
      // Unresolved highlights no longer point at their text, so they are neither merged nor cut
      // and stay as stored.
      if (h.resolved) kept.push_back(std::move(h));
    }

    // Same colour: absorb everything that touches or overlaps, until nothing more joins.
    int64_t lo = start;
    int64_t hi = end;
    std::vector<bool> absorbed(kept.size(), false);
    std::vector<size_t> absorbed_order;
    // One pass is not enough, because the span grows. With a new span 5 to 8 and spans 0 to 2 and
    // 2 to 5 of its colour, the first pass skips 0 to 2 and takes 2 to 5; lo is then 2, so the
    // second pass takes 0 to 2 as well.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t i = 0; i < kept.size(); ++i) {
        const Highlight& h = kept[i];
        if (absorbed[i] || h.color != color || h.start > hi || h.end < lo) continue;
        absorbed[i] = true;
        absorbed_order.push_back(i);
        lo = std::min(lo, h.start);
        hi = std::max(hi, h.end);
        grew = true;
      }
    }
    // The absorbed rows are replaced by the one inserted at the end, so a merged highlight has a
    // new id, this write's time and this write's actor.
    for (size_t i : absorbed_order) QM_TRY(delete_highlight(tx, kept[i].id));

    // Other colours: cut back what the new span overlaps.
    for (size_t i = 0; i < kept.size(); ++i) {
      const Highlight& h = kept[i];
      if (absorbed[i] || h.color == color || !(h.start < hi && h.end > lo)) continue;
      // The old span sticks out on both sides and needs two rows: with 0 to 10 around 3 to 6, the
      // old row keeps 0 to 3 and a copy with a new id takes 6 to 10, keeping colour, creation time
      // and origin.
      if (h.start < lo && h.end > hi) {
        QM_TRY(trim_highlight(tx, h.id, body, h.start, lo));
        QM_TRY(tx.conn.execute(
            "INSERT INTO highlights(id, entry_id, start_offset, end_offset, quoted_text, color, "
            "resolved, created_at, updated_at, origin_kind, origin_identity) SELECT ?1, entry_id, "
            "?2, ?3, ?4, color, 1, created_at, ?5, origin_kind, origin_identity FROM highlights "
            "WHERE id = ?6",
            {store::new_id(), hi, h.end, span_text(body, hi, h.end), tx.at, h.id}));
      } else if (h.start < lo) {
        QM_TRY(trim_highlight(tx, h.id, body, h.start, lo));
      } else if (h.end > hi) {
        QM_TRY(trim_highlight(tx, h.id, body, hi, h.end));
      } else {
        QM_TRY(delete_highlight(tx, h.id));
      }
    }

    QM_TRY(tx.conn.execute(
        "INSERT INTO highlights(id, entry_id, start_offset, end_offset, quoted_text, color, "
        "resolved, created_at, updated_at, origin_kind, origin_identity) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7, ?8, ?9)",
        {store::new_id(), entry.id, lo, hi, span_text(body, lo, hi), std::string(color), tx.at,
         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    QM_TRY(record_highlight_change(tx, entry.id));
    return highlights_of(tx.conn, entry.id);
  });
}

CoreStatus remove_highlights(store::Store& store, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    std::vector<std::string> touched;
    for (const std::string& id : ids) {
      QM_TRY_ASSIGN(store::Statement st,
                    tx.conn.prepare("SELECT entry_id FROM highlights WHERE id = ?1 AND "
                                    "deleted_at IS NULL"));
      QM_TRY(st.bind_all({id}));
      QM_TRY_ASSIGN(bool row, st.step());
      // An id repeated in the list ends here the second time, as its row is tombstoned by then.
      if (!row) continue;
      QM_TRY_ASSIGN(std::string entry_id, st.text(0));
      st = store::Statement();
      QM_TRY(delete_highlight(tx, id));
      if (std::find(touched.begin(), touched.end(), entry_id) == touched.end()) {
        touched.push_back(std::move(entry_id));
      }
    }
    for (const std::string& entry_id : touched) QM_TRY(record_highlight_change(tx, entry_id));
    return {};
  });
}

// Highlights wholly outside the edited stretch are placed by arithmetic. The others, and those
// already unresolved, are looked up by their quoted text, so a later edit can resolve a lost
// highlight again.
CoreStatus reanchor_highlights(store::Tx& tx, std::string_view entry_id,
                               std::string_view previous_body, std::string_view new_body) {
  QM_TRY_ASSIGN(std::vector<Highlight> list, highlights_of(tx.conn, std::string(entry_id)));
  if (list.empty()) return {};
  std::u16string before = to_utf16(previous_body);
  std::u16string after = to_utf16(new_body);
  const auto l0 = static_cast<int64_t>(before.size());
  const auto l1 = static_cast<int64_t>(after.size());
  CommonEnds ends = common_ends(before, after);
  const auto k = static_cast<int64_t>(ends.prefix);
  const auto s = static_cast<int64_t>(ends.suffix);

  for (const Highlight& h : list) {
    int64_t start = std::max<int64_t>(h.start, 0);
    int64_t end = std::max<int64_t>(h.end, 0);
    int64_t new_start = start;
    int64_t new_end = end;
    bool resolved = false;
    bool placed = false;
    if (h.resolved && start < end && end <= l0) {
      // From "one two" to "one big two", l0 is 7, l1 is 11, k is 4 and s is 3. A highlight on 0 to
      // 3 ends within the prefix and stays; one on 4 to 7 starts at l0 - s and moves by 4, to 8 to
      // 11.
      if (end <= k) {
        resolved = placed = true;
      } else if (start >= l0 - s) {
        new_start = start + l1 - l0;
        new_end = end + l1 - l0;
        resolved = placed = true;
      }
    }
    // If the quote is missing or occurs more than once, the offsets stay and resolved becomes
    // false; quoted_text is left alone for the next attempt.
    if (!placed) {
      std::u16string q = to_utf16(h.quoted_text);
      const auto m = static_cast<int64_t>(q.size());
      if (m > 0 && m <= l1) {
        if (auto p = unique_position(after, q)) {
          new_start = static_cast<int64_t>(*p);
          new_end = new_start + m;
          resolved = true;
        }
      }
    }
    // Skipping rows that did not change keeps their rev and update time as they were.
    if (new_start == start && new_end == end && resolved == h.resolved) continue;
    QM_TRY(tx.conn.execute(
        "UPDATE highlights SET start_offset = ?2, end_offset = ?3, resolved = ?4, updated_at = "
        "?5, rev = rev + 1 WHERE id = ?1",
        {h.id, new_start, new_end, store::sql_bool(resolved), tx.at}));
  }
  return {};
}

}  // namespace qm::services
