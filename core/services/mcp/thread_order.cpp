/*
 * Turns a flat list of thoughts and their answer links into depth-first threads and writes single
 * thoughts as JSON. load_context_answer_links returns links in the order build_thread_order
 * depends on, since the first usable link of an answer wins. The items point into the caller's
 * vector, which must stay in place while they are measured and written.
 */
#include "services/mcp/thread_order.h"

#include <algorithm>
#include <unordered_map>

#include "services/contexts/text.h"
#include "store/codecs.h"

namespace qm::services::mcp {

std::vector<ThreadItem> build_thread_order(const std::vector<Entry>& thoughts,
                                           const std::vector<AnswerLink>& answers) {
  std::unordered_map<std::string, size_t> position;
  position.reserve(thoughts.size());
  for (size_t i = 0; i < thoughts.size(); ++i) position.emplace(thoughts[i].id, i);

  // For each thought, the index of the question it answers. Links to themselves or with an end not
  // in the list are skipped before the first-wins test, so a later usable link can still count.
  std::vector<std::optional<size_t>> answered(thoughts.size());
  for (const AnswerLink& link : answers) {
    auto a = position.find(link.first);
    auto q = position.find(link.second);
    if (a == position.end() || q == position.end() || a->second == q->second) continue;
    if (!answered[a->second]) answered[a->second] = q->second;
  }

  std::vector<std::vector<size_t>> children(thoughts.size());
  std::vector<size_t> roots;
  for (size_t i = 0; i < thoughts.size(); ++i) {
    // The parent is consulted only when no question was found. A thought whose parent is not in
    // the list becomes a root instead of being lost.
    std::optional<size_t> parent = answered[i];
    if (!parent && thoughts[i].parent_id) {
      auto p = position.find(*thoughts[i].parent_id);
      if (p != position.end()) parent = p->second;
    }
    if (parent) {
      children[*parent].push_back(i);  // in creation order, as i rises
    } else {
      roots.push_back(i);
    }
  }

  std::vector<ThreadItem> out;
  out.reserve(thoughts.size());
  std::vector<bool> emitted(thoughts.size(), false);
  // Depth first without recursion: chains of thoughts can be far deeper than the stack.
  struct Frame {
    size_t index;
    int64_t depth;
  };
  std::vector<Frame> stack;
  for (size_t root : roots) {
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      if (emitted[f.index]) continue;
      emitted[f.index] = true;
      ThreadItem item;
      item.entry = &thoughts[f.index];
      item.depth = f.depth;
      if (answered[f.index]) item.answers = thoughts[*answered[f.index]].id;
      out.push_back(std::move(item));
      const std::vector<size_t>& kids = children[f.index];
      // Beyond the limit the depth stays at 255, while the order of the items still follows the
      // real nesting.
      int64_t below = std::min(f.depth + 1, kMaxThreadDepth);
      // Pushed in reverse because the stack hands back the last one first: children 4 and 7 go in
      // as 7, 4, so 4 and all beneath it come out before 7.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, below});
    }
  }
  return out;
}

int64_t thought_chars(const Entry& e) {
  return char_count(e.body) + char_count(e.rationale);
}

// Fields go straight to the writer, so the calls themselves must stay in byte order of their keys;
// SortedObject does no sorting here. `beneath` is written from parent_id even when the thought is
// placed under its question or the parent is not in the list.
void write_thread_item(json::Writer& w, const ThreadItem& item, bool match) {
  const Entry& e = *item.entry;
  w.begin_object();
  if (e.considered) w.field("addressed", true);
  if (item.answers) w.field("answers", *item.answers);
  if (e.parent_id) w.field("beneath", *e.parent_id);
  w.field("created_at", e.created_at);
  w.field("depth", item.depth);
  w.field("id", e.id);
  if (e.in_progress) w.field("in_progress", true);
  w.field("kind", code_of(e.kind));
  if (match) w.field("match", true);
  if (!trim_white_space(e.rationale).empty()) w.field("rationale", e.rationale);
  w.field("state", code_of(e.state));
  w.field("text", e.body);
  w.end_object();
}

// Both ends must belong to this context, but the query does not test whether either is deleted or
// moved; build_thread_order drops links whose ends are not in its list. Ties in created_at are
// settled by link id, which keeps the choice of question stable.
CoreResult<std::vector<AnswerLink>> load_context_answer_links(store::Connection& c,
                                                              const std::string& context_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT l.from_id, l.to_id FROM links l JOIN entries a ON a.id = "
                          "l.from_id JOIN entries q ON q.id = l.to_id WHERE l.from_type = 'entry' "
                          "AND l.to_type = 'entry' AND l.relation = 'answers' AND l.deleted_at IS "
                          "NULL AND a.context_id = ?1 AND q.context_id = ?1 ORDER BY l.created_at, "
                          "l.id"));
  QM_TRY(st.bind_all({context_id}));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<AnswerLink> {
    AnswerLink link;
    QM_TRY_ASSIGN(link.first, row.text(0));
    QM_TRY_ASSIGN(link.second, row.text(1));
    return link;
  });
}

}  // namespace qm::services::mcp
