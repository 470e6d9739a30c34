#pragma once
// The clients' access log: one append-only row per tool call, answered or refused.
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "store/tx.h"

namespace qm::services::mcp {

enum class AccessOutcome : uint8_t { Ok = 0, Refused };

// Appends the row (id, client, the tool name's first line cut to 60 characters, the subjects as
// a compact JSON array, the outcome, the transaction's time). Records no change.
CoreStatus log_client_access(store::Tx& tx, std::string_view client_id, std::string_view tool,
                             const std::vector<std::string>& subjects, AccessOutcome outcome);

}  // namespace qm::services::mcp
