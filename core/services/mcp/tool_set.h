#pragma once
// The tools behind run_tool, one function each; internal to the tools' folder.
#include "base/core_error.h"
#include "services/mcp/tools.h"
#include "store/tx.h"

namespace qm::services::mcp {

CoreResult<ToolAnswer> list_contexts_tool(store::Tx& tx, const ToolCall& call);
CoreResult<ToolAnswer> search_tool(store::Tx& tx, const ToolCall& call);
CoreResult<ToolAnswer> read_context_tool(store::Tx& tx, const ToolCall& call);
CoreResult<ToolAnswer> list_notebooks_tool(store::Tx& tx, const ToolCall& call);
CoreResult<ToolAnswer> read_notebook_tool(store::Tx& tx, const ToolCall& call);
CoreResult<ToolAnswer> search_knowledge_tool(store::Tx& tx, const ToolCall& call);
CoreResult<ToolAnswer> propose_notes_tool(store::Tx& tx, const ToolCall& call);
CoreResult<ToolAnswer> proposal_status_tool(store::Tx& tx, const ToolCall& call);

// Appends `id` unless it is already there or `cap` ids are collected.
void add_subject(std::vector<std::string>& subjects, const std::string& id, size_t cap);

// The refusal for an id the client may not see: NotFound "no {what} with this id is shared
// with this client".
CoreError not_shared(std::string_view what);

}  // namespace qm::services::mcp
