/*
 * Reads UTF-8 one sequence at a time: utf8_step judges the bytes at a position, valid_utf8 walks
 * the text with it, and utf8_valid compares the text with its repaired form. Counting and cutting
 * look only for bytes that start a character, so they rely on valid input.
 */
#include "base/utf8.h"

namespace qm {

Utf8Step utf8_step(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true, false};
  size_t need;
  // Only the second byte's range narrows: E0 80 would be overlong, ED A0 a surrogate, F0 80
  // overlong and F4 90 past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false, false};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {k, false, true};
    const auto d = static_cast<unsigned char>(s[i + k]);
    // The offending byte isn't counted in the length, so the next step starts on it: in E2 41 only
    // E2 is replaced and the "A" survives.
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return {k, false, false};
  }
  return {need + 1, true, false};
}

std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      // Runs of ASCII are the common case: copy them whole.
      size_t j = i + 1;
      while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80) ++j;
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    Utf8Step step = utf8_step(in, i);
    out.append(step.valid ? in.substr(i, step.length) : kReplacementCharacter);
    i += step.length;
  }
  return out;
}

bool utf8_valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return true;
  // A replacement is itself valid and never equals the bytes it stands for, so equality means
  // nothing was repaired.
  return valid_utf8(s.substr(i)) == s.substr(i);
}

size_t utf8_char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view utf8_prefix(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cutting at the start of character n + 1 keeps all the bytes of character n.
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

}  // namespace qm
