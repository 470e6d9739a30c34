#pragma once
// Thought texts measured as the front end measures them: in UTF-16 code units.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::services {

// UTF-8 (as stored, so valid) to UTF-16 code units.
std::u16string to_utf16(std::string_view utf8);
// Code units back to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string from_utf16_lossy(std::u16string_view units);

// The second half of a surrogate pair.
inline bool is_low_surrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace qm::services
