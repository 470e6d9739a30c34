// The text forms the export's pages share.
#include "services/export/export_text.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Sixty characters stay the rule while they fit the bytes a name can give a slug; beyond that
// the slug is cut between characters, never inside one.
TEST(FileSlug, FitsItsBytesAndCutsBetweenCharacters) {
  const std::string bold_a = "\xF0\x9D\x90\x80";  // U+1D400, four bytes
  const std::string ext_b = "\xF0\xA0\x80\x80";   // U+20000, four bytes
  const struct {
    std::string in;
    size_t max_bytes;
    std::string out;
  } cases[] = {
      {times(60, bold_a), kSlugBytes, times(45, bold_a)},
      {times(70, ext_b), kSlugBytes, times(45, ext_b)},
      {times(60, "日"), kSlugBytes, times(60, "日")},  // three bytes each: 60 fit
      {times(70, "日"), kSlugBytes, times(60, "日")},
      {std::string(58, 'a') + " " + bold_a + bold_a, kSlugBytes,
       std::string(58, 'a') + "-" + bold_a},
      {"ab" + bold_a, 5, "ab"},
      {"ab" + bold_a, 6, "ab" + bold_a},
      {bold_a, 3, "untitled"},
  };
  for (const auto& c : cases) {
    const std::string got = file_slug(c.in, c.max_bytes);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_LE(got.size(), std::max<size_t>(c.max_bytes, 8)) << c.in;
  }
}

TEST(Utf8Prefix, EndsBetweenCharacters) {
  const struct {
    std::string in;
    size_t max_bytes;
    std::string out;
  } cases[] = {
      {"abc", 5, "abc"},        {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},    {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE6\x97\xA5x", 2, ""}, {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.in, c.max_bytes), c.out) << c.in;
}

// A title's control characters become spaces, one each; everything else stays byte for byte.
TEST(PlainText, ReplacesControlCharactersOnly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\x1b[2Jb", "a [2Jb"},
      {"tab\there\r\nnext", "tab here  next"},
      {std::string("nul\0x", 5), "nul x"},
      {"del\x7f", "del "},
      {"csi\xC2\x9B"
       "31m",
       "csi 31m"},                               // U+009B, the one-character escape
      {"nbsp\xC2\xA0é日🎉", "nbsp\xC2\xA0é日🎉"},  // not controls
      {"[link]\x07", "[link] "},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c.in), c.out) << c.in;
  EXPECT_EQ(link_label("[a]\x1b"), " a  ");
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
  // A character reference, brackets, a backslash and any byte outside ASCII are written out as
  // well; the marks that mean nothing to a link stay.
  EXPECT_EQ(link_target("a&amp;[b]\\é"), "a%26amp;%5Bb%5D%5C%C3%A9");
  EXPECT_EQ(link_target("A-z.0_9~!$'*+,;=@"), "A-z.0_9~!$'*+,;=@");
  EXPECT_EQ(two_digits(1), "01");
  EXPECT_EQ(two_digits(100), "100");
}

}  // namespace
}  // namespace qm::services
