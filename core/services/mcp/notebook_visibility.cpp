/*
 * Decides what of a notebook a client may see by comparing context ids with the client's shared
 * ones. notebook_visibility loads the notebook's facts, keeps the notes whose contexts are all
 * shared, and gives the title only if the notebook's whole set is. VisibilityCache keeps these
 * answers, including "not visible", for one call. The lookups are binary searches, so `shared`
 * must be sorted in plain string order.
 */
#include "services/mcp/notebook_visibility.h"

#include <algorithm>

namespace qm::services::mcp {

bool is_shared(const std::string& id, const std::vector<std::string>& shared) {
  return std::binary_search(shared.begin(), shared.end(), id);
}

bool all_shared(const std::vector<std::string>& ids, const std::vector<std::string>& shared) {
  // std::all_of is true for an empty range, so without this line a note with no known context
  // would count as shared.
  if (ids.empty()) return false;
  return std::all_of(ids.begin(), ids.end(),
                     [&](const std::string& id) { return is_shared(id, shared); });
}

const std::vector<std::string>* NotebookVisibility::note_contexts(
    const std::string& note_id) const {
  if (!note_visible(note_id)) return nullptr;
  for (const NotebookContextNote& n : facts.notes) {
    if (n.note.id == note_id) return &n.context_ids;
  }
  return nullptr;
}

CoreResult<std::optional<NotebookVisibility>> notebook_visibility(
    store::Connection& c, const std::vector<std::string>& shared, std::string_view notebook_id) {
  QM_TRY_ASSIGN(bool filed,
                store::query_exists(c,
                                    "SELECT EXISTS (SELECT 1 FROM explorations WHERE id = ?1 AND "
                                    "deleted_at IS NULL AND destination = 'knowledge')",
                                    {std::string(notebook_id)}));
  if (!filed) return std::optional<NotebookVisibility>();
  NotebookVisibility v;
  QM_TRY_ASSIGN(v.facts, notebook_context_ids(c, notebook_id));
  for (const NotebookContextNote& n : v.facts.notes) {
    if (all_shared(n.context_ids, shared)) v.visible_notes.insert(n.note.id);
  }
  if (v.visible_notes.empty()) return std::optional<NotebookVisibility>();
  if (all_shared(v.facts.context_ids, shared)) v.title = v.facts.title;
  v.withheld = static_cast<int64_t>(v.facts.notes.size() - v.visible_notes.size());
  return std::optional<NotebookVisibility>(std::move(v));
}

CoreResult<const NotebookVisibility*> VisibilityCache::get(const std::string& notebook_id) {
  auto it = known_.find(notebook_id);
  if (it == known_.end()) {
    QM_TRY_ASSIGN(std::optional<NotebookVisibility> v,
                  notebook_visibility(conn_, shared_, notebook_id));
    // An error returns before this line and is not remembered, so a later call tries again. Map
    // nodes do not move on insertion, which keeps pointers handed out earlier valid.
    it = known_.emplace(notebook_id, std::move(v)).first;
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace qm::services::mcp
