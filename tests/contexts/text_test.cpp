// Trimming white space: the same answer whether or not the text has any to trim. Counting and
// cutting by characters: the same answer wherever a character falls against the words they are
// read in.
#include "services/contexts/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qm::services {
namespace {

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::string nbsp = "\xC2\xA0";
  const struct {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"  ", ""},
      {"\t\n\r", ""},
      {" a ", "a"},
      {"a b", "a b"},
      {"a\t", "a"},
      {"\va", "a"},
      {nbsp + "a" + nbsp, "a"},
      {"a" + nbsp + "b", "a" + nbsp + "b"},
      {nbsp + nbsp, ""},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // not ASCII at either end
      {"a\xC3\xA9", "a\xC3\xA9"},
      {"\x80"
       "a",
       "\x80"
       "a"},                         // a byte that begins no character is not white space
      {"a \xE2\x80", "a \xE2\x80"},  // nor is a character cut short
      {"\x1F"
       "a",
       "\x1F"
       "a"},  // a control character that is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// Characters as the bytes that begin one, read one by one; a cut takes the first byte whatever
// it is.
size_t chars_by_byte(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

std::string_view prefix_by_byte(std::string_view s, size_t max) {
  size_t count = 0, cut = 0;
  while (cut < s.size() && count < max) {
    ++cut;
    while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
    ++count;
  }
  return s.substr(0, cut);
}

TEST(CharCount, CountsAndCutsAcrossWordBoundaries) {
  // Pieces of one to four bytes, and stray continuation bytes, at every offset and length, to
  // more than 31 words of eight bytes.
  const std::vector<std::string> pieces = {"a",    "\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x8C\xB1",
                                           "\x80", "\xBF\xBF"};
  for (size_t lead = 0; lead < pieces.size(); ++lead) {
    for (size_t other = 0; other < pieces.size(); ++other) {
      std::string text;
      for (int k = 0; k < 90; ++k) {
        text += pieces[(k % 3 == 0) ? lead : other];
        EXPECT_EQ(static_cast<size_t>(char_count(text)), chars_by_byte(text)) << text;
        for (size_t max = 0; max <= chars_by_byte(text) + 1; ++max)
          EXPECT_EQ(prefix_chars(text, max), prefix_by_byte(text, max)) << text << " " << max;
      }
    }
  }
}

}  // namespace
}  // namespace qm::services
