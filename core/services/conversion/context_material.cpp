// One context's own material: its thoughts as threads and its references.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "services/contexts/reference.h"
#include "services/contexts/text.h"
#include "services/conversion/material.h"
#include "services/entries/entry.h"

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

void add_left_out(ConversionMaterial& m, std::string what, std::string reason, int64_t count) {
  if (count > 0) m.left_out.push_back(LeftOut{std::move(what), std::move(reason), count});
}

bool covered(const Entry& e) {
  return e.state == EntryState::Open &&
         (e.kind == EntryKind::Question || e.kind == EntryKind::Decision ||
          e.kind == EntryKind::Fact);
}

// The thoughts of a context as a forest: answers under their questions, others under their
// parents, children in reading order.
struct Forest {
  std::vector<Entry> thoughts;
  std::vector<std::vector<size_t>> children;
  std::vector<bool> is_answer;
  std::vector<size_t> roots;
};

CoreResult<std::unordered_map<std::string, std::string>> answered_questions(
    store::Connection& c, std::string_view context_id,
    const std::unordered_map<std::string, size_t>& index) {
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
    if (answer == question || !index.count(answer) || !index.count(question)) continue;
    out.try_emplace(std::move(answer), std::move(question));
  }
  return out;
}

CoreResult<Forest> read_forest(store::Connection& c, std::string_view context_id) {
  Forest f;
  {
    const std::string sql = std::string("SELECT ") + store::kEntryColumns +
                            " FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND "
                            "moved_to IS NULL ORDER BY created_at, rid";
    QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
    QM_TRY(st.bind_all({std::string(context_id)}));
    QM_TRY_ASSIGN(f.thoughts, collect_entries(st));
  }
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < f.thoughts.size(); ++i) index.emplace(f.thoughts[i].id, i);
  QM_TRY_ASSIGN(auto questions, answered_questions(c, context_id, index));

  f.children.resize(f.thoughts.size());
  f.is_answer.assign(f.thoughts.size(), false);
  for (size_t i = 0; i < f.thoughts.size(); ++i) {
    const Entry& e = f.thoughts[i];
    if (auto q = questions.find(e.id); q != questions.end()) {
      f.children[index.at(q->second)].push_back(i);
      f.is_answer[i] = true;
    } else if (auto p = e.parent_id ? index.find(*e.parent_id) : index.end();
               p != index.end() && p->second != i) {
      f.children[p->second].push_back(i);
    } else {
      f.roots.push_back(i);
    }
  }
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
    const auto& kids = f.children[s.node];
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      stack.push_back({*it, std::min(s.depth + 1, kMaxDepth)});
  }
}

int64_t count_below(const Forest& f, size_t root) {
  std::vector<bool> seen(f.thoughts.size(), false);
  int64_t n = 0;
  walk(f, root, seen, [&](size_t, int) { ++n; });
  return n - 1;
}

}  // namespace

CoreStatus gather_context_material(store::Connection& c, ConversionMaterial& m,
                                   std::string_view context_id,
                                   const std::set<std::string, std::less<>>* branches) {
  const std::string ctx(context_id);
  QM_TRY_ASSIGN(Forest f, read_forest(c, context_id));
  QM_TRY_ASSIGN(int64_t moved,
                store::query_i64(c,
                                 "SELECT COUNT(*) FROM entries WHERE context_id = ?1 AND "
                                 "deleted_at IS NULL AND moved_to IS NOT NULL",
                                 {ctx}));
  add_left_out(m, "thoughts", "moved to another context (the copy there belongs to that context)",
               moved);

  std::vector<size_t> used;
  for (size_t r : f.roots) {
    const Entry& e = f.thoughts[r];
    m.branches.push_back(ThoughtBranch{e.id, ctx, first_line_summary(e.body, kBranchLabelChars),
                                       e.kind, count_below(f, r), e.created_at});
    if (branches && branches->count(e.id)) used.push_back(r);
  }
  const bool filtered = !used.empty();
  if (filtered) {
    int64_t outside = 0;
    for (size_t r : f.roots)
      if (!branches->count(f.thoughts[r].id)) outside += 1 + count_below(f, r);
    add_left_out(m, "thoughts", "outside the branches you chose", outside);
  } else {
    used = f.roots;
  }

  std::vector<bool> seen(f.thoughts.size(), false);
  for (size_t r : used) {
    Unit unit;
    const std::string day = utc_day(f.thoughts[r].created_at);
    if (m.current_day != day) unit.lines.push_back(HeadingLine{day});
    m.current_day = day;
    unit.day = day;
    walk(f, r, seen, [&](size_t i, int depth) {
      const Entry& e = f.thoughts[i];
      const bool answer = f.is_answer[i];
      const std::string tag = "t" + std::to_string(m.thoughts + m.answers + 1);
      m.items.push_back(Item{tag,
                             std::string(kSourceEntry),
                             e.id,
                             e.rev,
                             {ctx},
                             std::string(code_of(e.kind)),
                             covered(e) && !answer,
                             false});
      unit.lines.push_back(
          ItemLine{m.items.size() - 1, static_cast<uint8_t>(depth), answer, false});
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
  std::vector<const Reference*> sendable;
  for (const Reference& r : refs) {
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
    for (const Reference* r : sendable) {
      const std::string tag = "r" + std::to_string(m.references + 1);
      m.items.push_back(Item{tag,
                             std::string(kSourceRef),
                             r->id,
                             r->rev,
                             {ctx},
                             std::string(code_of(r->kind)),
                             false,
                             false});
      unit.lines.push_back(ItemLine{m.items.size() - 1, 0, false, false});
      ++m.references;
    }
    m.units.push_back(std::move(unit));
  }
  return {};
}

}  // namespace qm::services
