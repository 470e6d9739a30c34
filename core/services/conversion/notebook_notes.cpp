/*
 * Reads a notebook's live notes as one flat list in reading order, and tells whether a note still
 * matches its generated text. The loader fetches the rows in sibling order, links them by parent
 * id and walks the links depth first. The edit check needs no store: it compares a fresh hash of
 * title and body with the recorded one.
 */
#include "services/conversion/notebook_notes.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "store/codecs.h"
#include "store/tx.h"

namespace qm::services {

CoreResult<std::vector<TreeNote>> load_notebook_notes(store::Connection& c,
                                                      std::string_view notebook_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, rev, parent_id, title, body, generated_hash FROM "
                          "exploration_notes WHERE exploration_id = ?1 AND deleted_at IS NULL "
                          "ORDER BY position, created_at, id"));
  QM_TRY(st.bind_all({std::string(notebook_id)}));
  QM_TRY_ASSIGN(std::vector<TreeNote> rows,
                store::collect_rows(st, [](const store::Statement& row) -> CoreResult<TreeNote> {
                  TreeNote n;
                  QM_TRY_ASSIGN(n.id, row.text(0));
                  QM_TRY_ASSIGN(n.rev, row.i64(1));
                  QM_TRY_ASSIGN(n.parent_id, row.opt_text(2));
                  QM_TRY_ASSIGN(n.title, row.text(3));
                  QM_TRY_ASSIGN(n.body, row.text(4));
                  QM_TRY_ASSIGN(n.generated_hash, row.opt_text(5));
                  return n;
                }));
  // The keys are views of the ids inside `rows`, so `rows` must not grow or be reordered while the
  // index is in use.
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i].id, i);
  // Children by parent in row order; roots are notes whose parent is not read.
  std::vector<std::vector<size_t>> children(rows.size());
  std::vector<size_t> roots;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto it = rows[i].parent_id ? index.find(*rows[i].parent_id) : index.end();
    // A note that names itself as parent is made a root; as its own child it would never be
    // reached.
    if (it == index.end() || it->second == i) {
      roots.push_back(i);
    } else {
      children[it->second].push_back(i);
    }
  }
  // An explicit stack, so that a deep tree cannot exhaust the thread's stack; a note is emitted
  // once, so a loop in damaged parent links (unreachable from a root) is left out.
  std::vector<TreeNote> out;
  out.reserve(rows.size());
  std::vector<bool> seen(rows.size(), false);
  std::vector<std::pair<size_t, int64_t>> stack;
  // Pushed in reverse so that the first is popped first. With roots A, B and children C, D of A,
  // the output is A, C, D, B.
  for (auto r = roots.rbegin(); r != roots.rend(); ++r) stack.emplace_back(*r, 0);
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    if (seen[i]) continue;
    seen[i] = true;
    TreeNote n = rows[i];
    n.depth = depth;
    out.push_back(std::move(n));
    // Only the number is capped: children of a note at depth 255 are still emitted, also with 255.
    const int64_t below = std::min(depth + 1, kMaxTreeDepth);
    for (auto ch = children[i].rbegin(); ch != children[i].rend(); ++ch) {
      stack.emplace_back(*ch, below);
    }
  }
  return out;
}

// The hash covers title and body together, so a new title alone counts as an edit, while text
// changed and then restored counts as unchanged.
NoteEdited note_edited_since_generated(std::string_view title, std::string_view body,
                                       const std::optional<std::string>& generated_hash) {
  if (!generated_hash) return NoteEdited::NeverGenerated;
  return store::title_body_hash(title, body) == *generated_hash ? NoteEdited::Unchanged
                                                                : NoteEdited::Edited;
}

}  // namespace qm::services
