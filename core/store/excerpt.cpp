#include "store/excerpt.h"

#include <algorithm>
#include <cstdint>

namespace qm::store {

namespace {

// One token's bytes in its column.
struct Token {
  int start;
  int end;
};

// A column as the tokenizer cut it: its tokens by place and the places that begin a sentence.
struct Column {
  std::string_view text;
  std::vector<Token> tokens;
  std::vector<int> firsts;
};

int on_token(void* context, int flags, const char*, int, int start, int end) {
  // A token at the place of the one before adds no place.
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  Column& c = *static_cast<Column*>(context);
  const int place = static_cast<int>(c.tokens.size());
  // A sentence begins at the first token, and at a token that follows white space after a full
  // stop or a colon.
  if (place == 0) {
    c.firsts.push_back(0);
  } else {
    int i = start - 1;
    char ch = 0;
    for (; i >= 0; --i) {
      ch = c.text[static_cast<size_t>(i)];
      if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') break;
    }
    if (i != start - 1 && (ch == '.' || ch == ':')) c.firsts.push_back(place);
  }
  c.tokens.push_back(Token{start, end});
  return SQLITE_OK;
}

// The score of the window of `size` tokens from place `from` of `column`: 1000 for each phrase
// met in it for the first time and 1 for each further instance. With `start`, also where a
// window centred on the instances it holds begins, kept inside the column.
int window_score(const std::vector<PhraseInstance>& instances,
                 const std::vector<int>& phrase_tokens, int column, int from, int size,
                 int column_tokens, std::vector<char>& seen, int* start) {
  std::fill(seen.begin(), seen.end(), 0);
  const int64_t end = int64_t{from} + size;
  int score = 0;
  int first = -1;
  int last = 0;
  for (const PhraseInstance& in : instances) {
    if (in.column != column || in.offset < from || in.offset >= end) continue;
    char& met = seen[static_cast<size_t>(in.phrase)];
    score += met ? 1 : 1000;
    met = 1;
    if (first < 0) first = in.offset;
    last = in.offset + phrase_tokens[static_cast<size_t>(in.phrase)];
  }
  if (start) {
    int64_t at = first - (size - (last - first)) / 2;
    if (at + size > column_tokens) at = column_tokens - size;
    if (at < 0) at = 0;
    *start = static_cast<int>(at);
  }
  return score;
}

// The instances of one column, overlapping ones joined into one run, in order.
class Runs {
 public:
  Runs(const std::vector<PhraseInstance>& instances, const std::vector<int>& phrase_tokens,
       int column)
      : instances_(instances), phrase_tokens_(phrase_tokens), column_(column) {
    next();
  }
  void next() {
    start = -1;
    end = -1;
    for (; at_ < instances_.size(); ++at_) {
      const PhraseInstance& in = instances_[at_];
      if (in.column != column_) continue;
      const int last = in.offset - 1 + phrase_tokens_[static_cast<size_t>(in.phrase)];
      if (start < 0) {
        start = in.offset;
        end = last;
      } else if (in.offset <= end) {
        end = std::max(end, last);
      } else {
        break;
      }
    }
  }
  int start = -1;  // -1 once there are no more
  int end = -1;

 private:
  const std::vector<PhraseInstance>& instances_;
  const std::vector<int>& phrase_tokens_;
  int column_;
  size_t at_ = 0;
};

}  // namespace

ExcerptTokenizer::~ExcerptTokenizer() {
  close();
}

fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  if (sqlite3_finalize(st) != SQLITE_OK) return nullptr;
  return api;
}

void ExcerptTokenizer::close() {
  if (tokenizer_ && api_.xDelete) api_.xDelete(tokenizer_);
  tokenizer_ = nullptr;
}

bool ExcerptTokenizer::open(sqlite3* db, std::string_view definition) {
  if (definition == definition_) return !failed_ && tokenizer_ != nullptr;
  close();
  definition_ = definition;
  failed_ = true;
  std::vector<std::string> words;
  for (size_t at = 0; at < definition.size();) {
    const size_t space = std::min(definition.find(' ', at), definition.size());
    if (space > at) words.emplace_back(definition.substr(at, space - at));
    at = space + 1;
  }
  if (words.empty()) return false;
  fts5_api* fts = fts5_api_of(db);
  if (fts == nullptr) return false;
  void* context = nullptr;
  if (fts->xFindTokenizer(fts, words[0].c_str(), &context, &api_) != SQLITE_OK) return false;
  std::vector<const char*> args;
  for (size_t i = 1; i < words.size(); ++i) args.push_back(words[i].c_str());
  if (api_.xCreate(context, args.data(), static_cast<int>(args.size()), &tokenizer_) != SQLITE_OK) {
    tokenizer_ = nullptr;
    return false;
  }
  failed_ = false;
  return true;
}

std::optional<std::string> build_excerpt(ExcerptTokenizer& tokenizer,
                                         const std::vector<std::optional<std::string_view>>& texts,
                                         const std::vector<PhraseInstance>& instances,
                                         const std::vector<int>& phrase_tokens,
                                         const ExcerptMarks& marks) {
  if (!tokenizer.ready()) return std::nullopt;
  const int size = marks.tokens;
  std::vector<Column> columns(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    Column& c = columns[i];
    c.text = texts[i].value_or(std::string_view());
    if (!c.text.empty() &&
        tokenizer.api_.xTokenize(tokenizer.tokenizer_, &c, FTS5_TOKENIZE_AUX, c.text.data(),
                                 static_cast<int>(c.text.size()), on_token) != SQLITE_OK)
      return std::nullopt;
  }
  for (const PhraseInstance& in : instances)
    if (in.column < 0 || static_cast<size_t>(in.column) >= columns.size() || in.phrase < 0 ||
        static_cast<size_t>(in.phrase) >= phrase_tokens.size())
      return std::nullopt;

  // The window of the best score: about each instance, and from the start of the sentence it is
  // in, which wins ties a little over the middle of one.
  std::vector<char> seen(phrase_tokens.size(), 0);
  int best_column = 0, best_score = 0, best_start = 0, column_tokens = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    const int column = static_cast<int>(i);
    const int tokens = static_cast<int>(c.tokens.size());
    for (const PhraseInstance& in : instances) {
      if (in.column != column) continue;
      if (in.offset > tokens) return std::nullopt;
      int start = 0;
      int score =
          window_score(instances, phrase_tokens, column, in.offset, size, tokens, seen, &start);
      if (score > best_score) {
        best_score = score;
        best_column = column;
        best_start = start;
        column_tokens = tokens;
      }
      if (c.firsts.empty() || tokens <= size) continue;
      size_t j = 0;
      while (j + 1 < c.firsts.size() && c.firsts[j + 1] <= in.offset) ++j;
      if (c.firsts[j] >= in.offset) continue;
      score =
          window_score(instances, phrase_tokens, column, c.firsts[j], size, tokens, seen, nullptr);
      score += c.firsts[j] == 0 ? 120 : 100;
      if (score > best_score) {
        best_score = score;
        best_column = column;
        best_start = c.firsts[j];
        column_tokens = tokens;
      }
    }
  }
  if (!texts[static_cast<size_t>(best_column)]) return std::nullopt;
  const Column& c = columns[static_cast<size_t>(best_column)];
  if (column_tokens == 0) column_tokens = static_cast<int>(c.tokens.size());
  const std::string_view text = c.text;

  // The window's text with each run of instances between the marks.
  std::string out;
  const int first = best_start;
  const int last = best_start + size - 1;
  if (first > 0) out.append(marks.ellipsis);
  Runs run(instances, phrase_tokens, best_column);
  while (run.start >= 0 && run.start < first) run.next();
  size_t copied = 0;  // the text before this byte is in the excerpt or left out
  auto copy_to = [&](int end) {
    if (static_cast<size_t>(end) > copied) out.append(text.substr(copied, end - copied));
    copied = static_cast<size_t>(end);
  };
  for (int place = 0; place < static_cast<int>(c.tokens.size()); ++place) {
    const Token& t = c.tokens[static_cast<size_t>(place)];
    if (last > 0) {
      if (place < first || place > last) continue;
      if (first && place == first) copied = static_cast<size_t>(t.start);
    }
    if (place == run.start) {
      copy_to(t.start);
      out.append(marks.open);
    }
    if (place == run.end) {
      if (last && run.start < first) out.append(marks.open);
      copy_to(t.end);
      out.append(marks.close);
      run.next();
    }
    if (last > 0 && place == last) {
      copy_to(t.end);
      if (place >= run.start && place < run.end) out.append(marks.close);
    }
  }
  if (last >= column_tokens - 1) {
    // The rest of the text, as far as a NUL byte, where the module's copy of it stops.
    if (copied < text.size()) out.append(text.substr(copied, text.find('\0', copied) - copied));
  } else {
    out.append(marks.ellipsis);
  }
  return out;
}

}  // namespace qm::store
