#pragma once
// The eight tools an outside AI client calls. The dispatcher opens the call's one write
// transaction, reads the client's row and computes its shared contexts afresh, then hands the
// call here. Every tool reads on the transaction's connection; only propose_notes writes (the
// proposal, in that same transaction). A tool answers its JSON result and the ids the call was
// about (the access log's subjects); the dispatcher writes the log row.
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/knowledge/knowledge_search.h"
#include "store/tx.h"

namespace qm::services::mcp {

// What the dispatcher knows of the caller, read inside the call's transaction.
struct ClientAccess {
  std::string client_id;  // as the request named it
  std::string name;       // ai_clients.name
  bool may_propose = false;
  // The contexts the client may read now: sorted by id, each once.
  std::vector<std::string> shared_contexts;
};

struct ToolCall {
  std::string_view tool;  // exactly as sent
  // The request's arguments as sent: null (no arguments), an object, or anything else (then
  // the tools that read arguments refuse it).
  const json::Value& args;
  const ClientAccess& client;
  // search_knowledge only: the query's vector, made before the transaction; none when no model
  // is loaded or embedding failed.
  const knowledge::QueryEmbedding* embedding = nullptr;
  // search_knowledge only: the index's chunks kept in memory; none: the table is read.
  knowledge::ChunkVectors* vectors = nullptr;
};

struct ToolAnswer {
  std::string result;  // compact JSON text, every object's keys in byte order
  std::vector<std::string> subjects;
};

// The tools' names in the order they are listed to clients.
const std::vector<std::string_view>& tool_names();
bool is_tool_name(std::string_view tool);

// Runs the named tool. An unknown name is Invalid "unknown tool: {name}" (the name cut to 60
// characters); refusals are the CoreErrors the tools name (Invalid, NotFound, AiNotAllowed) and
// database errors are Db. On an error the caller rolls the transaction back.
CoreResult<ToolAnswer> run_tool(store::Tx& tx, const ToolCall& call);

}  // namespace qm::services::mcp
