#pragma once
// The uncased BERT tokenization of the sentence encoder: cleaning, CJK splitting, lower-casing,
// accent stripping and punctuation splitting, then greedy longest-match word pieces over the
// model's vocabulary, framed by [CLS] and [SEP].
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace qm::embed {

struct Vocabulary {
  std::unordered_map<std::string, int32_t> tokens;
  size_t lines = 0;  // ids run from 0 to lines - 1
  int32_t cls = 0;
  int32_t sep = 0;
  int32_t unk = 0;
};

// The most ids one text gives, [CLS] and [SEP] included.
inline constexpr size_t kMaxTokens = 512;
// Longer words are one [UNK] without trying pieces.
inline constexpr size_t kMaxWordChars = 100;

Result<Vocabulary, std::string> load_vocabulary(const std::filesystem::path& path);
// The map of a vocabulary file's bytes (one token a line, as load_vocabulary reads them).
Result<Vocabulary, std::string> parse_vocabulary(std::string_view text);

// 2 to 512 ids, [CLS] first and [SEP] last. Never fails.
std::vector<int32_t> tokenize_for_model(const Vocabulary& vocab, std::string_view text);
// Appends the word-piece ids of one basic token (UTF-8) to `ids`.
void split_word_pieces(const Vocabulary& vocab, std::string_view token, std::vector<int32_t>& ids);

// Version 2 drops every format character and strips every nonspacing mark; version 1 dropped
// and stripped only listed blocks. Vectors keep no text, so the index records the version its
// vectors were made with and makes again those of texts that version 1 tokenized otherwise.
inline constexpr const char* kTokenizerVersion = "2";
// True when the text holds a format character that version 1 kept, or, lower-cased and
// decomposed, a nonspacing mark that it kept: only such texts give other ids now.
bool tokenized_otherwise_by_version_1(std::string_view text);

// The basic tokens of a text before word pieces (exposed for tests): cleaned, split, lowered,
// stripped of accents and split at punctuation.
std::vector<std::string> basic_tokens(std::string_view text);

}  // namespace qm::embed
