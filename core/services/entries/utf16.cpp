/*
 * Converts text between UTF-8 and UTF-16 code units, one forward pass in either direction.
 * Decoding builds a code point from its bytes and splits it into a surrogate pair from U+10000 up.
 * The way back joins pairs first and leaves the byte layout to append_utf8. What cannot be decoded
 * becomes U+FFFD instead of an error.
 */
#include "services/entries/utf16.h"

namespace qm::services {

namespace {

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_high_surrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}

}  // namespace

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for the whole result: one to three bytes give one unit, four bytes give two.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else {
      // Not a lead byte: stored texts are valid UTF-8, so this only guards the loop.
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text gives one U+FFFD and ends the loop, before the
    // reads below could pass the end.
    if (i + len > s.size()) {
      out.push_back(u'\uFFFD');
      break;
    }
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the top bits 0x3D give 0xD83D, the low ten 0x200 give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string from_utf16_lossy(std::u16string_view u) {
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    char16_t c = u[i];
    if (is_high_surrogate(c) && i + 1 < u.size() && is_low_surrogate(u[i + 1])) {
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) +
                    (static_cast<uint32_t>(u[i + 1]) - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      // Only this unit is replaced; the next one is examined afresh, so text after a lone half
      // survives.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace qm::services
