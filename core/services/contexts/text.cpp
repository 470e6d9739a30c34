#include "services/contexts/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace qm::services {

namespace {

// The code point starting at `i` and the index after it; an invalid sequence reads as one
// byte that is not white space.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

bool is_white(UChar32 c) {
  // The ASCII white space, answered without a property lookup: nearly every character of a
  // trimmed text is ASCII.
  if (c >= 0 && c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return c >= 0 && u_isUWhiteSpace(c);
}

constexpr uint64_t kLowBits = 0x0101010101010101ULL;

// One in each byte of the eight at `p` that is 10xxxxxx (its top bit set, the one below clear),
// zero in the others.
uint64_t continuation_flags(const char* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return ((w & ~(w << 1)) >> 7) & kLowBits;
}

// The sum of the eight bytes of `lanes`, when it is below 256.
int64_t lane_sum(uint64_t lanes) {
  return static_cast<int64_t>((lanes * kLowBits) >> 56);
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  // Most texts begin and end with a visible ASCII character: nothing to trim, and no need to
  // read every code point in between.
  if (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80 &&
      static_cast<unsigned char>(s.back()) < 0x80 && !is_white(s.front()) && !is_white(s.back())) {
    return s;
  }
  int32_t i = 0;
  int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = n;
  int32_t end = 0;
  while (i < n) {
    int32_t at = i;
    UChar32 c = next_code_point(s, i);
    if (!is_white(c)) {
      if (begin == n) begin = at;
      end = i;
    }
  }
  if (begin >= end) return s.substr(0, 0);
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

int64_t char_count(std::string_view s) {
  // Eight bytes at a time: the plan counts every line of a material of tens of thousands. The
  // flags of up to 31 words are added lane by lane before their sum is taken, so that it stays
  // below 256.
  size_t i = 0;
  int64_t n = static_cast<int64_t>(s.size());
  while (i + 8 <= s.size()) {
    uint64_t lanes = 0;
    for (int words = 0; words < 31 && i + 8 <= s.size(); ++words, i += 8)
      lanes += continuation_flags(s.data() + i);
    n -= lane_sum(lanes);
  }
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --n;
  }
  return n;
}

std::string_view prefix_chars(std::string_view s, size_t max) {
  size_t count = 0;
  size_t cut = 0;
  auto step = [&] {
    ++cut;
    while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
    ++count;
  };
  // The first byte counts as a character whatever it is; after it, `cut` is at the first byte
  // of a code point, so a word's characters are the bytes in it that begin one, and the
  // continuation bytes just past it belong to its last.
  if (cut < s.size() && count < max) step();
  while (cut + 8 <= s.size() && count + 8 <= max) {
    count += static_cast<size_t>(8 - lane_sum(continuation_flags(s.data() + cut)));
    cut += 8;
    while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
  }
  while (cut < s.size() && count < max) step();
  return s.substr(0, cut);
}

std::string first_line_summary(std::string_view text, size_t max) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string_view trimmed = trim_white_space(line);
    if (!trimmed.empty()) {
      std::string_view cut = prefix_chars(trimmed, max);
      std::string out(cut);
      if (cut.size() < trimmed.size()) out += "\xE2\x80\xA6";
      return out;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {};
}

}  // namespace qm::services
