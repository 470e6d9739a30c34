#include "embed/tokenizer.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qm::embed {

namespace {

struct Range {
  UChar32 lo;
  UChar32 hi;
};

template <size_t N>
bool in_ranges(UChar32 c, const Range (&ranges)[N]) {
  for (const Range& r : ranges)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

// The punctuation and CJK classes are the ones the model was trained with, so they are fixed
// tables rather than the Unicode general categories (which would call "$" or "+" symbols, not
// punctuation). Format characters and nonspacing marks, on the other hand, go by their general
// category, as in the model's own tokenization; the dropped and stripped tables add what the
// categories leave out (control and private-use characters, the enclosing marks of the
// combining blocks), and tell what an older version dropped and stripped.
constexpr Range kDropped[] = {{0x0001, 0x0008}, {0x000B, 0x000C}, {0x000E, 0x001F},
                              {0x007F, 0x009F}, {0x200B, 0x200F}, {0x202A, 0x202E},
                              {0x2060, 0x2064}, {0xFEFF, 0xFEFF}, {0xE000, 0xF8FF}};
constexpr Range kCjk[] = {{0x4E00, 0x9FFF},   {0x3400, 0x4DBF},   {0x20000, 0x2A6DF},
                          {0x2A700, 0x2B73F}, {0x2B740, 0x2B81F}, {0x2B820, 0x2CEAF},
                          {0xF900, 0xFAFF},   {0x2F800, 0x2FA1F}};
constexpr Range kStrippedMarks[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}};
constexpr Range kPunctuation[] = {
    {0x0021, 0x002F}, {0x003A, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007E}, {0x00A1, 0x00A1},
    {0x00A7, 0x00A7}, {0x00AB, 0x00AB}, {0x00B6, 0x00B7}, {0x00BB, 0x00BB}, {0x00BF, 0x00BF},
    {0x2010, 0x2027}, {0x2030, 0x205E}, {0x3001, 0x3003}, {0x3008, 0x3011}, {0x3014, 0x301F},
    {0xFF01, 0xFF0F}, {0xFF1A, 0xFF1F}, {0xFF3B, 0xFF3D}, {0xFF5B, 0xFF65}};

// Soft hyphens, bidi isolates, tag characters, the interlinear annotation marks...: invisible,
// and inside a word they would make it [UNK].
bool is_dropped(UChar32 c) {
  return c == 0 || c == 0xFFFD || in_ranges(c, kDropped) || u_charType(c) == U_FORMAT_CHAR;
}

// After decomposition: accents of every script (Japanese voicing marks, Arabic harakat, Hebrew
// niqqud, Indic viramas and vowel signs, variation selectors).
bool is_stripped_mark(UChar32 c) {
  return u_charType(c) == U_NON_SPACING_MARK || in_ranges(c, kStrippedMarks);
}

// The Unicode White_Space property is exactly the tokenizer's white space.
bool is_space(UChar32 c) {
  return u_isUWhiteSpace(c);
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<size_t>(n));
}

// Decodes UTF-8; a malformed sequence becomes U+FFFD, which cleaning then drops.
std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

std::u32string clean(std::string_view text) {
  std::u32string out;
  for (char32_t c : decode(text)) {
    if (is_dropped(static_cast<UChar32>(c))) continue;
    if (is_space(c)) {
      out.push_back(U' ');
    } else if (in_ranges(c, kCjk)) {
      out.push_back(U' ');
      out.push_back(c);
      out.push_back(U' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Full lower-case mapping (final sigma included), then canonical decomposition.
void lower_and_decompose(icu::UnicodeString& u) {
  u.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString d = nfd->normalize(u, status);
    if (U_SUCCESS(status)) u = d;
  }
}

// Lower-cases a whole word (so that the final-sigma rule sees its context), decomposes it, drops
// the stripped marks and splits it at punctuation.
void word_tokens(std::u32string_view word, std::vector<std::string>& out) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF32(
      reinterpret_cast<const UChar32*>(word.data()), static_cast<int32_t>(word.size()));
  lower_and_decompose(u);
  std::string run;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (is_stripped_mark(c)) continue;
    if (in_ranges(c, kPunctuation)) {
      if (!run.empty()) out.push_back(std::move(run));
      run.clear();
      std::string p;
      append_utf8(p, c);
      out.push_back(std::move(p));
    } else {
      append_utf8(run, c);
    }
  }
  if (!run.empty()) out.push_back(std::move(run));
}

// Calls `f(word)` for each white-space-separated word of a cleaned text until it returns false.
template <class F>
void for_each_word(const std::u32string& cleaned, F&& f) {
  size_t i = 0;
  while (i < cleaned.size()) {
    while (i < cleaned.size() && cleaned[i] == U' ') ++i;
    size_t j = i;
    while (j < cleaned.size() && cleaned[j] != U' ') ++j;
    if (j > i && !f(std::u32string_view(cleaned).substr(i, j - i))) return;
    i = j;
  }
}

}  // namespace

Result<Vocabulary, std::string> parse_vocabulary(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0)
      return make_err(
          std::string("cannot read the vocabulary: stream did not contain valid UTF-8"));
  }
  Vocabulary v;
  size_t start = 0;
  int32_t id = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t stop = end;
    while (stop > start && text[stop - 1] == '\r') --stop;
    // A repeated token takes the id of its last line.
    v.tokens[std::string(text.substr(start, stop - start))] = id++;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  v.lines = static_cast<size_t>(id);
  const struct {
    const char* name;
    int32_t* slot;
  } specials[] = {{"[CLS]", &v.cls}, {"[SEP]", &v.sep}, {"[UNK]", &v.unk}};
  for (const auto& sp : specials) {
    auto it = v.tokens.find(sp.name);
    if (it == v.tokens.end()) return make_err(std::string("the vocabulary lacks ") + sp.name);
    *sp.slot = it->second;
  }
  return v;
}

Result<Vocabulary, std::string> load_vocabulary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return make_err("cannot read the vocabulary: " + std::string(std::strerror(err)) +
                    " (os error " + std::to_string(err) + ")");
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    int err = errno;
    return make_err("cannot read the vocabulary: " + std::string(std::strerror(err)) +
                    " (os error " + std::to_string(err) + ")");
  }
  return parse_vocabulary(text);
}

void split_word_pieces(const Vocabulary& vocab, std::string_view token, std::vector<int32_t>& ids) {
  // Byte offsets of the token's character boundaries, end included.
  std::vector<size_t> bounds;
  const auto* s = reinterpret_cast<const uint8_t*>(token.data());
  const auto n = static_cast<int32_t>(token.size());
  for (int32_t i = 0; i < n;) {
    bounds.push_back(static_cast<size_t>(i));
    U8_FWD_1(s, i, n);
  }
  const size_t chars = bounds.size();
  bounds.push_back(token.size());
  if (chars > kMaxWordChars) {
    ids.push_back(vocab.unk);
    return;
  }
  const size_t first_piece = ids.size();
  std::string candidate;
  size_t start = 0;
  while (start < chars) {
    bool found = false;
    for (size_t end = chars; end > start; --end) {
      candidate.clear();
      if (start > 0) candidate = "##";
      candidate.append(token.substr(bounds[start], bounds[end] - bounds[start]));
      auto it = vocab.tokens.find(candidate);
      if (it != vocab.tokens.end()) {
        ids.push_back(it->second);
        start = end;
        found = true;
        break;
      }
    }
    if (!found) {
      ids.resize(first_piece);
      ids.push_back(vocab.unk);
      return;
    }
  }
}

std::vector<std::string> basic_tokens(std::string_view text) {
  std::vector<std::string> out;
  for_each_word(clean(text), [&](std::u32string_view w) {
    word_tokens(w, out);
    return true;
  });
  return out;
}

bool tokenized_otherwise_by_version_1(std::string_view text) {
  bool ascii = true;
  for (char ch : text) ascii &= static_cast<unsigned char>(ch) < 0x80;
  if (ascii) return false;
  for (char32_t c : decode(text))
    if (u_charType(c) == U_FORMAT_CHAR && !in_ranges(c, kDropped)) return true;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  lower_and_decompose(u);
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (u_charType(c) == U_NON_SPACING_MARK && !in_ranges(c, kStrippedMarks)) return true;
  }
  return false;
}

std::vector<int32_t> tokenize_for_model(const Vocabulary& vocab, std::string_view text) {
  std::vector<int32_t> ids{vocab.cls};
  std::vector<std::string> tokens;
  for_each_word(clean(text), [&](std::u32string_view w) {
    tokens.clear();
    word_tokens(w, tokens);
    for (const std::string& t : tokens) split_word_pieces(vocab, t, ids);
    return ids.size() <= kMaxTokens - 1;
  });
  if (ids.size() > kMaxTokens - 1) ids.resize(kMaxTokens - 1);
  ids.push_back(vocab.sep);
  return ids;
}

}  // namespace qm::embed
