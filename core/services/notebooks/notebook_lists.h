#pragma once
// The notebook list (searched by a text, telling which notebooks a thought is linked to) and
// the notebooks of one context; both by last work, newest first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/store.h"

namespace qm::services {

struct NotebookListItem {
  std::string id;
  std::string title;
  int64_t notes = 0;
  int64_t thoughts = 0;
  int64_t updated_at = 0;  // last work: the notebook's or any of its notes', deleted included
  bool linked = false;
  bool in_knowledge = false;
};

struct ContextNotebook {
  std::string id;
  std::string title;
  int64_t notes = 0;
  int64_t updated_at = 0;
  std::vector<std::string> also_from;  // titles of the other live contexts, byte order
  bool in_knowledge = false;
};

inline constexpr int64_t kNotebookListLimit = 100;

// The LIKE pattern of a query (backslash, percent and underscore escaped), none when blank.
std::optional<std::string> notebook_search_pattern(const std::optional<std::string>& query);

CoreResult<std::vector<NotebookListItem>> search_notebook_list(
    store::Store& store, const std::optional<std::string>& query,
    const std::optional<std::string>& thought_id);
CoreResult<std::vector<ContextNotebook>> list_context_notebooks(store::Store& store,
                                                                std::string_view context_id);

void write_notebook_list(json::Writer& w, const std::vector<NotebookListItem>& list);
void write_context_notebooks(json::Writer& w, const std::vector<ContextNotebook>& list);

}  // namespace qm::services
