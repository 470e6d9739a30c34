#pragma once
// One tool call of an outside AI client: one write transaction under the client's own actor,
// the client's row and shared contexts read afresh inside it, the tool run, and the call written
// to the access log: "ok" with the tool's writes, "refused" afterwards when it failed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "json/json.h"
#include "services/knowledge/knowledge_search.h"
#include "services/mcp/tools.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services::mcp {

// Embeds a search query with the loaded model; none without one. Called before any lock.
using EmbedQuery =
    std::function<std::optional<knowledge::QueryEmbedding>(const std::string& query)>;

// "mcp:" and the client id's first line cut to 120 characters.
store::Actor client_actor(std::string_view client_id);

// The tool's result as compact JSON text, or the refusal.
CoreResult<std::string> call_mcp_tool(store::Store& store, std::string_view client_id,
                                      std::string_view tool, const json::Value& args,
                                      const EmbedQuery& embed = {});

// The part inside the transaction: the client must be live; then the tool and its "ok" row.
// `vectors` (may be none) are the index's chunks kept in memory for search_knowledge.
CoreResult<ToolAnswer> dispatch_mcp_tool(store::Tx& tx, std::string_view client_id,
                                         std::string_view tool, const json::Value& args,
                                         const knowledge::QueryEmbedding* embedding,
                                         knowledge::ChunkVectors* vectors);

}  // namespace qm::services::mcp
