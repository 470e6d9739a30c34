#include "services/search/fts_query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qm::services {

bool is_word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::optional<std::string> fts_all_words_query(std::string_view text) {
  std::string out;
  bool in_word = false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  if (text.size() > static_cast<size_t>(INT32_MAX)) length = INT32_MAX;
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // A malformed sequence reads as a negative value and separates words, like punctuation.
    bool word = c >= 0 && is_word_char(c);
    if (word && !in_word) {
      if (!out.empty()) out.push_back(' ');
      out.push_back('"');
    } else if (!word && in_word) {
      out.append("\"*");
    }
    if (word) out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    in_word = word;
  }
  if (in_word) out.append("\"*");
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace qm::services
