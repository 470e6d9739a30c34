// What typed text becomes as a full-text query: only quoted prefix terms of its words.
#include "services/search/fts_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::services {
namespace {

// The text is a std::string so that a case can hold a NUL byte. An expected nullopt means that no
// word was left to search for.
struct QueryCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;
};

TEST(FtsAllWordsQuery, KeepsWordsAsQuotedPrefixTermsAndDropsEverythingElse) {
  // "oat-milk, 2 l" breaks at the hyphen, comma and spaces into four words, each quoted and
  // starred. The invalid UTF-8 literal is written in two pieces because a hex escape would
  // otherwise take in the letters "cd" as digits. The NUL case passes its length, 5, since a
  // string built from a bare pointer would end at "ab".
  const QueryCase cases[] = {
      {"empty", "", std::nullopt},
      {"white space", " \t\n ", std::nullopt},
      {"punctuation only", "?! -- ...", std::nullopt},
      {"quotes and stars only", "\"\" * ^ ()", std::nullopt},
      {"one word keeps its case", "Budget", R"("Budget"*)"},
      {"hyphen and comma separate", "oat-milk, 2 l", R"("oat"* "milk"* "2"* "l"*)"},
      {"e-mail is two words", "e-mail", R"("e"* "mail"*)"},
      {"operators become words", "cafe OR tea NOT milk", R"("cafe"* "OR"* "tea"* "NOT"* "milk"*)"},
      {"column filter is not one", "title:plan", R"("title"* "plan"*)"},
      {"quotes of the user's are dropped", R"(say "hi" now)", R"("say"* "hi"* "now"*)"},
      {"groups and NEAR", "NEAR(a b, 3) {x y}", R"("NEAR"* "a"* "b"* "3"* "x"* "y"*)"},
      {"a star and caret do not survive", "^start end*", R"("start"* "end"*)"},
      {"accented letters stay", "Crème brûlée", R"("Crème"* "brûlée"*)"},
      {"other scripts", "日本語 Ελλάδα", R"("日本語"* "Ελλάδα"*)"},
      {"other numbers belong to the word", "x² Ⅻ", R"("x²"* "Ⅻ"*)"},
      {"apostrophe separates", "don't", R"("don"* "t"*)"},
      {"invalid UTF-8 separates",
       std::string("ab\xff\xfe"
                   "cd"),
       R"("ab"* "cd"*)"},
      {"a NUL byte separates", std::string("ab\0cd", 5), R"("ab"* "cd"*)"},
  };
  // Comparing the optionals tells no query at all from an empty query string.
  for (const auto& c : cases) {
    EXPECT_EQ(fts_all_words_query(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qm::services
