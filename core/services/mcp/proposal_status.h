#pragma once
// The words a client reads for where its proposal and each of its notes stand.
#include <string>
#include <string_view>

namespace qm::services::mcp {

// From the proposal's stored status and whether the user set it aside (archived).
std::string proposal_status_text(std::string_view status, bool archived);
// From a proposed section's stored status; an unknown one as stored.
std::string section_status_text(std::string_view status);

}  // namespace qm::services::mcp
