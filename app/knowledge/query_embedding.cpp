/*
 * Turns a trimmed search text into a vector, paired with the id and minimum score of the model
 * that made it, and treats every failure as no vector.
 */
#include "knowledge/query_embedding.h"

#include "knowledge/knowledge_state.h"
#include "services/knowledge/chunks.h"

namespace qm::knowledge {

std::optional<services::knowledge::QueryEmbedding> embed_search_query(store::Store& store,
                                                                      const std::string& query) {
  // Holding this pointer keeps the model alive through the call, even if the slot is refilled
  // meanwhile.
  auto embedder = current_embedder(store);
  if (!embedder) return std::nullopt;
  auto v = embedder->embed_query(services::knowledge::trim_white_space(query));
  if (!v.ok() || v->size() != embedder->dims() || !embed::finite_vector(*v)) return std::nullopt;
  return services::knowledge::QueryEmbedding{embedder->model_id(), std::move(v).value(),
                                             embedder->min_score()};
}

}  // namespace qm::knowledge
