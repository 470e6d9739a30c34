// One context's own material: its thoughts as threads and its references.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <unordered_map>

#include "services/contexts/reference.h"
#include "services/contexts/text.h"
#include "services/conversion/material.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

using store::EntryKind;
using store::EntryState;

constexpr size_t kBranchLabelChars = 120;
constexpr int kMaxDepth = 255;

// YYYY-MM-DD of a time in milliseconds, in UTC.
std::string utc_day(int64_t ms) {
  const int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// The day of each root, written out only when it differs from the last root's: roots come in
// time order, many to a day.
class DayNames {
 public:
  const std::string& of(int64_t ms) {
    const int64_t day = ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
    if (!last_ || *last_ != day) {
      last_ = day;
      name_ = utc_day(ms);
    }
    return name_;
  }

 private:
  static constexpr int64_t kDayMs = 86'400'000;
  std::optional<int64_t> last_;
  std::string name_;
};

void add_left_out(ConversionMaterial& m, std::string what, std::string reason, int64_t count) {
  if (count > 0) m.left_out.push_back(LeftOut{std::move(what), std::move(reason), count});
}

// What the material takes of a thought: its place in the threads, its item and what its line
// shows, which the plan measures without reading the row again.
constexpr size_t kNoParent = static_cast<size_t>(-1);

struct Thought {
  int64_t rid = 0;
  int64_t created_at = 0;
  int64_t rev = 0;
  std::string id;
  // The parent's position when it was read before this thought, as parents nearly always are;
  // otherwise its id, looked up once all are read.
  size_t parent_at = kNoParent;
  std::optional<std::string> parent_id;
  // What its line shows, read straight into the material's rows (which keep reading order; the
  // items find theirs by position) rather than held here and moved there.
  size_t row = 0;
};

bool covered(const ThoughtRow& t) {
  return t.state == EntryState::Open &&
         (t.kind == EntryKind::Question || t.kind == EntryKind::Decision ||
          t.kind == EntryKind::Fact);
}

// The thoughts of a context as a forest: answers under their questions, others under their
// parents, children in reading order.
struct Forest {
  std::vector<Thought> thoughts;
  // The children of thought i are child_list[child_start[i] .. child_start[i + 1]): two lists
  // for the whole forest rather than one per thought.
  std::vector<size_t> child_start;
  std::vector<size_t> child_list;
  std::vector<bool> is_answer;
  std::vector<size_t> roots;
  int64_t moved = 0;  // live thoughts moved to another context, not in `thoughts`
};

// Thought positions by id, in one array with open addressing: a context has thousands of
// thoughts, and a map with a node per thought would allocate each one. It holds positions in
// `thoughts`, so the thoughts may move as their list grows.
class ThoughtIndex {
 public:
  explicit ThoughtIndex(const std::vector<Thought>& thoughts) : thoughts_(thoughts) {}

  // Adds thoughts[i], the next one; the positions before it are already in.
  void add(size_t i) {
    if (2 * (i + 1) > slots_.size()) {
      slots_.assign(std::max<size_t>(16, 2 * slots_.size()), kEmpty);
      for (size_t j = 0; j < i; ++j) place(j);
    }
    place(i);
  }

  void clear() { slots_.clear(); }

  // The position of the thought with this id; none when it was not read.
  std::optional<size_t> find(std::string_view id) const {
    if (slots_.empty()) return std::nullopt;
    for (size_t s = slot_of(id); slots_[s] != kEmpty; s = (s + 1) & (slots_.size() - 1))
      if (thoughts_[slots_[s]].id == id) return slots_[s];
    return std::nullopt;
  }

 private:
  static constexpr size_t kEmpty = static_cast<size_t>(-1);
  size_t slot_of(std::string_view id) const {
    return std::hash<std::string_view>{}(id) & (slots_.size() - 1);
  }
  void place(size_t i) {
    size_t s = slot_of(thoughts_[i].id);
    while (slots_[s] != kEmpty) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = i;
  }

  const std::vector<Thought>& thoughts_;
  std::vector<size_t> slots_;
};

CoreResult<std::unordered_map<std::string, std::string>> answered_questions(
    store::Connection& c, std::string_view context_id, const ThoughtIndex& index) {
  // Both ends must be thoughts of this context; the first link of an answer wins.
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT l.from_id, l.to_id FROM links l JOIN entries a ON a.id = "
                          "l.from_id JOIN entries q ON q.id = l.to_id WHERE l.relation = 'answers' "
                          "AND l.from_type = 'entry' AND l.to_type = 'entry' AND l.deleted_at IS "
                          "NULL AND a.context_id = ?1 AND q.context_id = ?1 ORDER BY l.created_at, "
                          "l.id"));
  QM_TRY(st.bind_all({std::string(context_id)}));
  std::unordered_map<std::string, std::string> out;
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(std::string answer, st.text(0));
    QM_TRY_ASSIGN(std::string question, st.text(1));
    if (answer == question || !index.find(answer) || !index.find(question)) continue;
    out.try_emplace(std::move(answer), std::move(question));
  }
  return out;
}

// The live thoughts of a context that stayed in it, ordered by creation time, then row id, with
// all that their lines show. The index on (context, creation time, id) yields them in order
// without a sort of whole rows; only thoughts created in the same millisecond are put in row-id
// order here. Moved thoughts come in the same pass and are only counted. `index` finds each
// thought read; what the lines show is appended to `rows`.
CoreStatus read_thoughts(store::Connection& c, std::string_view context_id, Forest& f,
                         ThoughtIndex& index, std::vector<ThoughtRow>& rows) {
  QM_TRY_ASSIGN(
      store::Statement st,
      c.prepare("SELECT rid, created_at, rev, kind, state, id, parent_id, moved_to IS NOT "
                "NULL, body, rationale, in_progress, considered FROM entries WHERE context_id = "
                "?1 AND deleted_at IS NULL ORDER BY created_at, id"));
  QM_TRY(st.bind_all({std::string(context_id)}));
  bool ties = false;
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(bool moved, st.boolean(7));
    if (moved) {
      ++f.moved;
      continue;
    }
    // Filled in place: a thought is large enough that moving each one in costs.
    Thought& t = f.thoughts.emplace_back();
    QM_TRY_ASSIGN(t.rid, st.i64(0));
    QM_TRY_ASSIGN(t.created_at, st.i64(1));
    QM_TRY_ASSIGN(t.rev, st.i64(2));
    t.row = rows.size();
    ThoughtRow& shown = rows.emplace_back();
    QM_TRY_ASSIGN(shown.kind, store::read_enum<EntryKind>(st, 3));
    QM_TRY_ASSIGN(shown.state, store::read_enum<EntryState>(st, 4));
    QM_TRY_ASSIGN(t.id, st.text(5));
    if (!st.is_null(6)) {
      QM_TRY_ASSIGN(std::string_view parent, st.text_view(6));
      if (auto at = index.find(parent)) {
        t.parent_at = *at;
      } else {
        t.parent_id = std::string(parent);
      }
    }
    QM_TRY_ASSIGN(shown.body, st.text(8));
    QM_TRY_ASSIGN(shown.rationale, st.text(9));
    QM_TRY_ASSIGN(shown.in_progress, st.boolean(10));
    QM_TRY_ASSIGN(shown.considered, st.boolean(11));
    const size_t n = f.thoughts.size();
    if (n > 1 && f.thoughts[n - 2].created_at == t.created_at) ties = true;
    index.add(n - 1);
  }
  if (!ties) return {};
  // Thoughts of one millisecond into row-id order, and the parents found by position with them.
  std::vector<size_t> order(f.thoughts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Thought& x = f.thoughts[a];
    const Thought& y = f.thoughts[b];
    return x.created_at != y.created_at ? x.created_at < y.created_at : x.rid < y.rid;
  });
  std::vector<size_t> moved_to(order.size());
  for (size_t k = 0; k < order.size(); ++k) moved_to[order[k]] = k;
  std::vector<Thought> sorted;
  sorted.reserve(order.size());
  for (size_t k : order) {
    sorted.push_back(std::move(f.thoughts[k]));
    if (sorted.back().parent_at != kNoParent)
      sorted.back().parent_at = moved_to[sorted.back().parent_at];
  }
  f.thoughts = std::move(sorted);
  index.clear();
  for (size_t i = 0; i < f.thoughts.size(); ++i) index.add(i);
  return {};
}

CoreResult<Forest> read_forest(store::Connection& c, std::string_view context_id,
                               std::vector<ThoughtRow>& rows) {
  Forest f;
  ThoughtIndex index(f.thoughts);
  QM_TRY(read_thoughts(c, context_id, f, index, rows));
  QM_TRY_ASSIGN(auto questions, answered_questions(c, context_id, index));

  const size_t n = f.thoughts.size();
  constexpr size_t kRoot = static_cast<size_t>(-1);
  std::vector<size_t> above(n, kRoot);
  f.is_answer.assign(n, false);
  for (size_t i = 0; i < n; ++i) {
    const Thought& e = f.thoughts[i];
    // Most contexts answer few of their questions: no digest of every id for an empty map.
    if (auto q = questions.empty() ? questions.end() : questions.find(e.id); q != questions.end()) {
      above[i] = *index.find(q->second);
      f.is_answer[i] = true;
    } else if (auto p = e.parent_at != kNoParent ? std::optional<size_t>(e.parent_at)
                        : e.parent_id            ? index.find(*e.parent_id)
                                                 : std::nullopt;
               p && *p != i) {
      above[i] = *p;
    } else {
      f.roots.push_back(i);
    }
  }
  // Children in reading order: counted, then placed in ascending order of their own position.
  f.child_start.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i)
    if (above[i] != kRoot) ++f.child_start[above[i] + 1];
  for (size_t i = 0; i < n; ++i) f.child_start[i + 1] += f.child_start[i];
  f.child_list.resize(f.child_start[n]);
  std::vector<size_t> placed(f.child_start.begin(), f.child_start.end() - 1);
  for (size_t i = 0; i < n; ++i)
    if (above[i] != kRoot) f.child_list[placed[above[i]]++] = i;
  return f;
}

// Visits each thought under `root` once, depth first, children in order.
template <class F>
void walk(const Forest& f, size_t root, std::vector<bool>& seen, F&& visit) {
  struct Step {
    size_t node;
    int depth;
  };
  std::vector<Step> stack{{root, 0}};
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    if (seen[s.node]) continue;
    seen[s.node] = true;
    visit(s.node, s.depth);
    for (size_t k = f.child_start[s.node + 1]; k > f.child_start[s.node]; --k)
      stack.push_back({f.child_list[k - 1], std::min(s.depth + 1, kMaxDepth)});
  }
}

// The thoughts below each root, parallel to the roots. Every thought hangs under one thought or
// is a root, so the roots' trees are apart and one walk over them all counts each thought once.
std::vector<int64_t> count_below(const Forest& f) {
  std::vector<bool> seen(f.thoughts.size(), false);
  std::vector<int64_t> out;
  out.reserve(f.roots.size());
  for (size_t r : f.roots) {
    int64_t n = -1;
    walk(f, r, seen, [&](size_t, int) { ++n; });
    out.push_back(n);
  }
  return out;
}

}  // namespace

CoreStatus gather_context_material(store::Connection& c, ConversionMaterial& m,
                                   std::string_view context_id,
                                   const std::set<std::string, std::less<>>* branches) {
  const std::string ctx(context_id);
  // Shared by every item of the context.
  const ContextIds one_context(std::vector<std::string>(1, ctx));
  std::vector<ThoughtRow>& rows = m.rows.thoughts;
  QM_TRY_ASSIGN(Forest f, read_forest(c, context_id, rows));
  add_left_out(m, "thoughts", "moved to another context (the copy there belongs to that context)",
               f.moved);

  std::vector<size_t> used;
  const std::vector<int64_t> below = count_below(f);
  m.branches.reserve(m.branches.size() + f.roots.size());
  for (size_t i = 0; i < f.roots.size(); ++i) {
    const Thought& e = f.thoughts[f.roots[i]];
    const ThoughtRow& shown = rows[e.row];
    m.branches.push_back(ThoughtBranch{e.id, ctx, first_line_summary(shown.body, kBranchLabelChars),
                                       shown.kind, below[i], e.created_at});
    if (branches && branches->count(e.id)) used.push_back(i);
  }
  const bool filtered = !used.empty();
  if (filtered) {
    int64_t outside = 0;
    for (size_t i = 0; i < f.roots.size(); ++i)
      if (!branches->count(f.thoughts[f.roots[i]].id)) outside += 1 + below[i];
    add_left_out(m, "thoughts", "outside the branches you chose", outside);
  } else {
    used.resize(f.roots.size());
    for (size_t i = 0; i < used.size(); ++i) used[i] = i;
  }

  // Room for all of it at once rather than growing thought by thought.
  m.items.reserve(m.items.size() + f.thoughts.size());
  m.rows.row_of.reserve(m.rows.row_of.size() + f.thoughts.size());
  m.units.reserve(m.units.size() + used.size() + 1);
  std::vector<bool> seen(f.thoughts.size(), false);
  DayNames days;
  for (size_t i : used) {
    const size_t r = f.roots[i];
    Unit unit;
    unit.lines.reserve(static_cast<size_t>(below[i]) + 2);  // a day heading, the root, below it
    const std::string& day = days.of(f.thoughts[r].created_at);
    if (m.current_day != day) unit.lines.push_back(HeadingLine{day});
    m.current_day = day;
    unit.day = day;
    walk(f, r, seen, [&](size_t t, int depth) {
      Thought& e = f.thoughts[t];
      const bool answer = f.is_answer[t];
      std::string tag(1, 't');
      tag += std::to_string(m.thoughts + m.answers + 1);
      const ThoughtRow& shown = rows[e.row];
      // Its last use: the index above was only for building the forest.
      const size_t at = add_thought_item(
          m,
          Item{std::move(tag), std::string(kSourceEntry), std::move(e.id), e.rev, one_context,
               std::string(code_of(shown.kind)), covered(shown) && !answer, false},
          e.row);
      unit.lines.push_back(ItemLine{at, static_cast<uint8_t>(depth), answer, false});
      (answer ? m.answers : m.thoughts) += 1;
    });
    m.units.push_back(std::move(unit));
  }

  std::vector<Reference> refs;
  {
    const std::string sql = std::string("SELECT ") + store::kRefColumns +
                            " FROM refs WHERE context_id = ?1 AND deleted_at IS NULL ORDER BY "
                            "created_at, rid";
    QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
    QM_TRY(st.bind_all({ctx}));
    QM_TRY_ASSIGN(refs, collect_references(st));
  }
  int64_t files = 0;
  std::vector<Reference*> sendable;
  for (Reference& r : refs) {
    if (r.kind == store::RefKind::File || r.kind == store::RefKind::Attachment) {
      ++files;
    } else {
      sendable.push_back(&r);
    }
  }
  add_left_out(m, "files and attachments", "files are never sent", files);
  if (filtered) {
    add_left_out(m, "links and text references", "only the branches you chose are used",
                 static_cast<int64_t>(sendable.size()));
  } else if (!sendable.empty()) {
    Unit unit;
    unit.lines.push_back(HeadingLine{"References"});
    for (Reference* r : sendable) {
      const std::string tag = "r" + std::to_string(m.references + 1);
      Item item{tag,         std::string(kSourceRef),       r->id, r->rev,
                one_context, std::string(code_of(r->kind)), false, false};
      const size_t at = add_item(m, std::move(item), std::move(*r));
      unit.lines.push_back(ItemLine{at, 0, false, false});
      ++m.references;
    }
    m.units.push_back(std::move(unit));
  }
  return {};
}

}  // namespace qm::services
