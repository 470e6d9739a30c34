#pragma once
// UTF-8 helpers shared by every layer that takes text from outside (keychain entries, network
// replies): repair, counting and cutting by Unicode scalar values.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// `in` with every invalid sequence replaced by U+FFFD, one per maximal invalid subpart (the
// WHATWG decoder's rule).
std::string valid_utf8(std::string_view in);

// Whether `s` is valid UTF-8.
bool utf8_valid(std::string_view s);

// The number of scalar values of valid UTF-8 text (continuation bytes are not counted).
size_t utf8_char_count(std::string_view s);

// The first `n` scalar values of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view s, size_t n);

}  // namespace qm
