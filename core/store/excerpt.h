#pragma once
// The excerpt of a matching row built from the row's text and the places of its matches, as the
// full-text module's snippet() over column -1 builds it from the same inputs: the same window,
// the same marks, byte for byte. A ranking notes the places during its walk and builds only the
// excerpts it answers, after the walk, instead of having the module make one for every row that
// is among the best so far when the walk passes it.
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::store {

// One instance of a query's phrase in a row. A row's instances are listed in the order of their
// places (column, then token), instances at one place by phrase, as the module lists them.
struct PhraseInstance {
  int phrase;
  int column;
  int offset;
};

// The full-text module's interface on `db`; none when the module is missing.
fts5_api* fts5_api_of(sqlite3* db);

// The excerpt's marks and its size in tokens: snippet()'s last four arguments.
struct ExcerptMarks {
  std::string_view open;
  std::string_view close;
  std::string_view ellipsis;
  int tokens;
};

// One of the module's tokenizers, made from its name and arguments ("unicode61
// remove_diacritics 2").
class ExcerptTokenizer {
 public:
  ExcerptTokenizer() = default;
  ~ExcerptTokenizer();
  ExcerptTokenizer(const ExcerptTokenizer&) = delete;
  ExcerptTokenizer& operator=(const ExcerptTokenizer&) = delete;
  // False when the module or that tokenizer cannot be had. Once open, opening it again with the
  // same name and arguments keeps it; a failure is not tried again.
  bool open(sqlite3* db, std::string_view definition);
  bool ready() const { return tokenizer_ != nullptr; }

 private:
  friend std::optional<std::string> build_excerpt(
      ExcerptTokenizer&, const std::vector<std::optional<std::string_view>>&,
      const std::vector<PhraseInstance>&, const std::vector<int>&, const ExcerptMarks&);
  void close();
  fts5_tokenizer api_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
  std::string definition_;
  bool failed_ = false;
};

// The excerpt of the row whose indexed columns hold `columns` (none: NULL) and whose matches are
// `instances` of phrases of `phrase_tokens` tokens each. None when it cannot be built this way
// (the best column NULL, a match past its column's end, a tokenizer that fails): the module is
// then asked for it.
std::optional<std::string> build_excerpt(
    ExcerptTokenizer& tokenizer, const std::vector<std::optional<std::string_view>>& columns,
    const std::vector<PhraseInstance>& instances, const std::vector<int>& phrase_tokens,
    const ExcerptMarks& marks);

}  // namespace qm::store
