#include "services/contexts/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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
  int64_t n = 0;
  for (unsigned char ch : s) {
    if ((ch & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view prefix_chars(std::string_view s, size_t max) {
  size_t count = 0;
  size_t cut = 0;
  while (cut < s.size() && count < max) {
    ++cut;
    while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
    ++count;
  }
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
