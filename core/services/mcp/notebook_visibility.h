#pragma once
// What of a notebook a client may see. Notebooks are never shared directly: a notebook and each
// of its notes are judged by the contexts they come from, against the client's shared contexts.
// Only ever narrows what a client receives; never changes stored data.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "services/notebooks/provenance.h"
#include "store/connection.h"

namespace qm::services::mcp {

struct NotebookVisibility {
  std::optional<std::string> title;  // none when its context set is not wholly shared
  std::set<std::string> visible_notes;
  int64_t withheld = 0;  // live notes that are not visible
  // What it was computed from: the notebook's title, context set and live notes in outline
  // order, each with its own context set.
  NotebookContexts facts;

  bool note_visible(const std::string& note_id) const { return visible_notes.count(note_id) > 0; }
  // The context set of a visible note; nullptr otherwise.
  const std::vector<std::string>* note_contexts(const std::string& note_id) const;
  // Visible with its title given and no note withheld.
  bool readable_entirely() const { return title.has_value() && withheld == 0; }
};

// Whether every id is among the sorted shared contexts; an empty list is not.
bool all_shared(const std::vector<std::string>& ids, const std::vector<std::string>& shared);
bool is_shared(const std::string& id, const std::vector<std::string>& shared);

// None when the notebook is deleted, not filed in Knowledge, missing, or has no visible note.
CoreResult<std::optional<NotebookVisibility>> notebook_visibility(
    store::Connection& c, const std::vector<std::string>& shared, std::string_view notebook_id);

// One tool call's answers, each notebook computed at most once.
class VisibilityCache {
 public:
  VisibilityCache(store::Connection& c, const std::vector<std::string>& shared)
      : conn_(c), shared_(shared) {}
  // nullptr when not visible; the pointer lives as long as the cache.
  CoreResult<const NotebookVisibility*> get(const std::string& notebook_id);

 private:
  store::Connection& conn_;
  const std::vector<std::string>& shared_;
  std::map<std::string, std::optional<NotebookVisibility>> known_;
};

}  // namespace qm::services::mcp
