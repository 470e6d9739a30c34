#pragma once
// UTF-8 helpers shared by every layer that takes text from outside (keychain entries, network
// replies, input lines) or must never pass invalid bytes on (the JSON writer, messages that
// quote input): stepping, repair, counting and cutting by Unicode scalar values.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Step {
  // The bytes of the sequence at the position when it is valid; otherwise those of the maximal
  // invalid part that one U+FFFD stands for.
  size_t length = 1;
  bool valid = true;
  bool truncated = false;  // invalid because the text ends inside the sequence
};
// The step at `s[i]` (i < s.size()). Overlong forms, surrogates and values past U+10FFFF are
// invalid.
Utf8Step utf8_step(std::string_view s, size_t i);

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
