#pragma once
// The query's vector, made with the loaded model before the vault lock is taken.
#include <optional>
#include <string>

#include "services/knowledge/knowledge_search.h"
#include "store/store.h"

namespace qm::knowledge {

// None without a loaded model, when the model fails, or for a vector of the wrong length or
// with values that are not numbers.
std::optional<services::knowledge::QueryEmbedding> embed_search_query(store::Store& store,
                                                                      const std::string& query);

}  // namespace qm::knowledge
