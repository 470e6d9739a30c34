#pragma once
// Points in time as a client writes them: "2026-12-01", "2026-12-01T09:30:00Z",
// "2026-12-01 09:30:00.5".
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::services::mcp {

// Milliseconds since 1970 of the UTC text, or none when it does not read. Years 1970 to 9999;
// a day past the month's end counts on into the next month.
std::optional<int64_t> parse_utc_text(std::string_view text);

}  // namespace qm::services::mcp
