#pragma once
// Reading a tool call's arguments. Every refusal is Invalid with the sentence the client reads.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "json/json.h"

namespace qm::services::mcp {

// The member `name` of an arguments object; nullptr when absent or when the arguments are not
// an object. A present null is returned as the null it is.
const json::Value* find_argument(const json::Value& args, std::string_view name);
// Present and not null.
bool has_argument(const json::Value& args, std::string_view name);

// Null means no arguments; an object passes when every key is one of `names`.
CoreStatus check_tool_arguments(const json::Value& args, std::string_view tool,
                                std::initializer_list<std::string_view> names);

// A string whose trimmed text is not empty; the trimmed text.
CoreResult<std::string> required_text_argument(const json::Value& args, std::string_view name);
// Absent or null: none; otherwise as required_text_argument, refused with "must be non-empty".
CoreResult<std::optional<std::string>> optional_text_argument(const json::Value& args,
                                                              std::string_view name);
// `limit`: absent or null gives none; a JSON integer from 1 to `maximum` (5.0 is no integer).
CoreResult<std::optional<int64_t>> limit_argument(const json::Value& args, int64_t maximum);
// Absent or null: none; a JSON boolean; otherwise "`{name}` must be true or false".
CoreResult<std::optional<bool>> flag_argument(const json::Value& args, std::string_view name);

// A page cursor this server hands out: an optional "+" then decimal digits, within 64 bits.
CoreResult<uint64_t> page_position(std::string_view cursor);

// "`{name}` ..." messages shared by the tools.
std::string quoted_name(std::string_view name);
inline constexpr const char* kForeignCursor = "`cursor` is not one this server gave";

}  // namespace qm::services::mcp
