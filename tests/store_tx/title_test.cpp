/*
 * Checks how a notebook title is drawn from free text, through one table of inputs and expected
 * titles. The title is the first line that still has a letter or digit once Markdown marks are
 * stripped, cut after 80 characters, with a fixed fallback when no line qualifies.
 */
#include "store/title.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::store {
namespace {

TEST(TitleFromText, FirstLineWithContentStrippedOfMarks) {
  // With " b" this makes exactly 80 characters, so the cut falls right after the b. With two
  // spaces the cut leaves trailing blanks, which are dropped before the ellipsis. The limit counts
  // characters, not bytes: 79 x's and one é are kept whole.
  const std::string long_words(78, 'a');
  struct Case {
    std::string text;
    std::string title;
  } cases[] = {
      {"", "Untitled notebook"},
      {"\n  \n\t\n", "Untitled notebook"},
      {"```\n```", "Untitled notebook"},
      {"- - -\n***\n> #", "Untitled notebook"},
      {"Plain title\nsecond", "Plain title"},
      {"\n\n  second line  \n", "second line"},
      {"windows line\r\nnext", "windows line"},
      {"# Heading", "Heading"},
      {"## > ### nested", "nested"},
      {"> - [ ] task", "task"},
      {"- [x] done", "done"},
      {"* [X] Done too", "Done too"},
      {"+ plus", "plus"},
      {"-no space", "-no space"},
      {"1. first", "first"},
      {"12) twelfth", "twelfth"},
      {"3.5 litres", "3.5 litres"},
      {"2024", "2024"},
      {"1.", "1."},
      {"- 1. # > deep", "deep"},
      {"**bold** and __under__ ~~gone~~ `code`", "bold and under gone code"},
      {"*single* _marks_", "*single* _marks_"},
      {"```python\nprint(1)\n```", "print(1)"},
      {"~~~\n~~~\nafter fences", "after fences"},
      {"``", "Untitled notebook"},
      {"?!… --\nÉté 2024", "Été 2024"},
      {"\u3000全角\u3000", "全角"},
      {"Ⅻ", "Ⅻ"},
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::string(80, 'x') + "…"},
      {long_words + " b" + " tail", long_words + " b…"},
      {long_words + "  tail", long_words + "…"},
      {std::string(79, 'x') + "éé", std::string(79, 'x') + "é…"},
  };
  for (const Case& c : cases) EXPECT_EQ(title_from_text(c.text), c.title) << c.text;
}

}  // namespace
}  // namespace qm::store
