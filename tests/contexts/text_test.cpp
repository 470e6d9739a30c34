// Trimming white space: the same answer whether or not the text has any to trim.
#include "services/contexts/text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace qm::services
