// The text forms the export's pages share.
#include "services/export/export_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::services {
namespace {

TEST(FileSlug, KeepsLettersAndNumbersAndFoldsTheRest) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Plan", "plan"},
      {"plan!", "plan"},
      {"  Hello, World 42 ", "hello-world-42"},
      {"Ünïcode Straße", "Ünïcode-straße"},  // only ASCII capitals are lower-cased
      {"日本語のメモ", "日本語のメモ"},
      {"!!!", "untitled"},
      {"🎉🎉", "untitled"},
      {"", "untitled"},
      {"a/../../b", "a-b"},
      {std::string("nul\0byte", 8), "nul-byte"},
      {"bad \xff utf8", "bad-utf8"},
      {std::string(70, 'x'), std::string(60, 'x')},
      // The cut at 60 characters may leave a dash last.
      {std::string(59, 'a') + " b", std::string(59, 'a') + "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_slug(c.in), c.out) << c.in;
}

TEST(ExportDate, IsUtcCivilTimeOnBothSidesOf1970) {
  const struct {
    int64_t ms;
    const char* out;
  } cases[] = {
      {0, "1970-01-01 00:00 UTC"},
      {1704164645000, "2024-01-02 03:04 UTC"},
      {951782400000, "2000-02-29 00:00 UTC"},
      {-1, "1969-12-31 23:59 UTC"},
      {-86400000, "1969-12-31 00:00 UTC"},
      {-62135596800000, "0001-01-01 00:00 UTC"},
      {253402300799000, "9999-12-31 23:59 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_date(c.ms), c.out) << c.ms;
}

TEST(QuoteLines, PrefixesEachLine) {
  EXPECT_EQ(quote_lines(""), "");
  EXPECT_EQ(quote_lines("one"), "> one");
  EXPECT_EQ(quote_lines("one\r\ntwo\n"), "> one\n> two");
  EXPECT_EQ(quote_lines("a\n\nb"), "> a\n> \n> b");
}

TEST(ThoughtLine, MovesPrefixAndSuffixOffCodeFences) {
  const struct {
    const char *prefix, *body, *suffix, *indent, *out;
  } cases[] = {
      {"[ ] ", "plain", " _(x)_", "  ", "[ ] plain _(x)_"},
      {"", "two\nlines", "", "  ", "two\n  lines"},
      {"[ ] ", "```\ncode\n```", " _(x)_", "  ", "[ ]\n  ```\n  code\n  ```\n  _(x)_"},
      {"**Fact:** ", "   ~~~\nx", "", "    ", "**Fact:**\n       ~~~\n    x"},
      // Four spaces make an indented code line, not a fence.
      {"[ ] ", "    ```", "", "  ", "[ ]     ```"},
      // A blank suffix stays where it is even after a fence.
      {"", "```", "  ", "  ", "```  "},
      {"", "a\r\n```", " s", "  ", "a\r\n  ```\n  s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thought_line(c.prefix, c.body, c.suffix, c.indent), c.out) << c.body;
  }
}

TEST(LinkTarget, EscapesWhatWouldBreakALink) {
  EXPECT_EQ(link_target("0123abcd-a_b c.png"), "0123abcd-a_b%20c.png");
  EXPECT_EQ(link_target("#%()<>?x"), "%23%25%28%29%3C%3E%3Fx");
  EXPECT_EQ(two_digits(1), "01");
  EXPECT_EQ(two_digits(100), "100");
}

}  // namespace
}  // namespace qm::services
