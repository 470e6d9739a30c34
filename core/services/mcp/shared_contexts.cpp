/*
 * Answers with a single query: the inner join drops a context that has no AI policy row, and NOT
 * EXISTS drops one with an exclusion for this client, unless that exclusion has been revoked.
 */
#include "services/mcp/shared_contexts.h"

#include "store/codecs.h"

namespace qm::services::mcp {

CoreResult<std::vector<std::string>> load_shared_contexts(store::Connection& c,
                                                          std::string_view client_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT x.id FROM contexts x JOIN context_ai_policy p ON p.context_id = "
                          "x.id WHERE p.enabled = 1 AND x.deleted_at IS NULL AND x.archived_at IS "
                          "NULL AND NOT EXISTS (SELECT 1 FROM ai_client_context_exclusions e WHERE "
                          "e.client_id = ?1 AND e.context_id = x.id AND e.revoked_at IS NULL) "
                          "ORDER BY x.id"));
  QM_TRY(st.bind_all({std::string(client_id)}));
  return store::collect_text_column(st);
}

}  // namespace qm::services::mcp
