#pragma once
// Turning what a person typed into a full-text query that can only mean "all of these words".
#include <unicode/umachine.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::services {

// Letters (Alphabetic) and numbers (Nd, Nl, No): what a word is made of.
bool is_word_char(UChar32 c);

// The MATCH operand for the words of `text`: each maximal run of letters (Alphabetic) and
// numbers (Nd, Nl, No) becomes the quoted prefix term "word"*, joined by single spaces; none
// when the text holds no word. Every other character only separates words, so nothing of the
// full-text syntax (operators, column filters, groups, quotes) survives from the text. Invalid
// UTF-8 bytes separate words as well.
std::optional<std::string> fts_all_words_query(std::string_view text);

// The most words a search runs on: each word is one prefix term that the full-text index must
// resolve while the search holds the vault's reads, so a longer text is refused rather than left
// to hold them for seconds.
inline constexpr size_t kMaxSearchWords = 64;
// The words of `text` as fts_all_words_query cuts them, counted no further than `stop`.
size_t fts_word_count(std::string_view text, size_t stop);

}  // namespace qm::services
