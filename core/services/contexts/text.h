#pragma once
// Small text operations on UTF-8 that the context and checkpoint services share: trimming by
// Unicode White_Space, counting characters (scalar values) and the one-line summary of a text.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::services {

// `s` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s);

// The number of Unicode scalar values in valid UTF-8 text.
int64_t char_count(std::string_view s);

// The first `max` characters of `s`, never cutting inside one.
std::string_view prefix_chars(std::string_view s, size_t max);

// The first line (split at line feeds) that is not empty once trimmed, cut to `max` characters
// with "…" appended only when it was longer; the empty text when no line has content.
std::string first_line_summary(std::string_view text, size_t max);

}  // namespace qm::services
