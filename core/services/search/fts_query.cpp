/*
 * Cuts text into words and turns them into a full-text MATCH operand. Building the query and
 * counting its words go through the same splitter, so a limit checked on the count holds for the
 * query too.
 */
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

namespace {

// Calls `on_word` with each word of `text` in order until it answers false.
template <class F>
void for_each_word(std::string_view text, F on_word) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  if (text.size() > static_cast<size_t>(INT32_MAX)) length = INT32_MAX;
  int32_t i = 0;
  int32_t word_start = -1;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    // This moves `i` past the character, so `start` keeps the offset where a word ends.
    U8_NEXT(s, i, length, c);
    // A malformed sequence reads as a negative value and separates words, like punctuation.
    bool word = c >= 0 && is_word_char(c);
    if (word && word_start < 0) word_start = start;
    if (!word && word_start >= 0) {
      if (!on_word(text.substr(static_cast<size_t>(word_start),
                               static_cast<size_t>(start - word_start)))) {
        return;
      }
      word_start = -1;
    }
  }
  // A word that reaches the end has no separator to close it.
  if (word_start >= 0) on_word(text.substr(static_cast<size_t>(word_start)));
}

}  // namespace

std::optional<std::string> fts_all_words_query(std::string_view text) {
  std::string out;
  // A word cannot contain a quote, so none needs escaping: foo-bar 7 becomes "foo"* "bar"* "7"*.
  for_each_word(text, [&out](std::string_view word) {
    if (!out.empty()) out.push_back(' ');
    out.push_back('"');
    out.append(word);
    out.append("\"*");
    return true;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

size_t fts_word_count(std::string_view text, size_t stop) {
  size_t n = 0;
  if (stop == 0) return 0;
  // With stop 2 the scan ends at the second word.
  for_each_word(text, [&n, stop](std::string_view) { return ++n < stop; });
  return n;
}

}  // namespace qm::services
