#pragma once
// Turning what a person typed into a full-text query that can only mean "all of these words".
#include <unicode/umachine.h>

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

}  // namespace qm::services
