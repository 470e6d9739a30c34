#pragma once
// Which contexts a client may read at this moment: AI switched on, neither archived nor
// deleted, and not left out for this client. Asked afresh inside every tool call's transaction.
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::services::mcp {

// Sorted by id, each once.
CoreResult<std::vector<std::string>> load_shared_contexts(store::Connection& c,
                                                          std::string_view client_id);

}  // namespace qm::services::mcp
