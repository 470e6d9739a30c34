// The word-piece tokenizer against a small vocabulary: cleaning, case, accents, punctuation,
// CJK, word pieces and the 512-id cut.
#include "embed/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::embed {
namespace {

// One token per line; a token's id is its line number counted from zero, so [PAD] is 0, [UNK] is 1
// and cafe is 4. An entry with ## matches only inside a word: "unable" becomes un and ##able.
const char* kVocab =
    "[PAD]\n[UNK]\n[CLS]\n[SEP]\ncafe\ne\n-\nmail\na\n##a\n日\n本\nca\n##fe\nfe\nzz\n$\n5\n+\n3\n"
    "οδος\ni\nun\n##able\n[\n]\nsep\ninformation\n";

// Parsed on the first call and shared by the tests after it. If parsing fails, the failure is
// recorded in whichever test called first, and an empty Vocabulary is kept so that the returned
// reference still points at something.
const Vocabulary& vocab() {
  static const Vocabulary v = [] {
    auto r = parse_vocabulary(kVocab);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Vocabulary{};
  }();
  return v;
}

// Looks ids up by token text, so that expected ids follow kVocab when lines are added or moved.
int32_t id(const Vocabulary& v, const std::string& t) {
  return v.tokens.at(t);
}

// basic_tokens takes no vocabulary, so the words here need not appear in kVocab; only cleaning,
// lower-casing and splitting are checked.
TEST(Tokenizer, BasicTokens) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tokens;
  };
  // Literals are cut in two after a \x escape because the escape takes in as many hex digits as
  // follow: "\x8bfe" would swallow the f and the e. The NUL case passes its length, 8 bytes, since
  // the string would otherwise end after "ca".
  const Case cases[] = {
      {"empty", "", {}},
      {"white space and controls only", " \t\r\n\x01\x7f\xc2\x85\xe2\x80\x8b ", {}},
      {"accents and case go", "Café CAFÉ", {"cafe", "cafe"}},
      {"hyphen splits", "e-mail", {"e", "-", "mail"}},
      {"symbols are punctuation", "$5+3", {"$", "5", "+", "3"}},
      {"adjacent ideographs stand alone", "日本", {"日", "本"}},
      {"ideograph inside a word", "a日a", {"a", "日", "a"}},
      {"form feed joins a word", "ca\ffe", {"cafe"}},
      {"zero-width space joins a word",
       "ca\xe2\x80\x8b"
       "fe",
       {"cafe"}},
      {"tab splits a word", "ca\tfe", {"ca", "fe"}},
      {"no-break space splits",
       "ca\xc2\xa0"
       "fe",
       {"ca", "fe"}},
      {"final sigma", "ΟΔΟΣ", {"οδος"}},
      {"dotted capital I loses its dot", "\xc4\xb0", {"i"}},
      {"NUL and replacement character dropped", std::string("ca\0fe\xef\xbf\xbd", 8), {"cafe"}},
      {"invalid UTF-8 dropped",
       "ca\xff"
       "fe",
       {"cafe"}},
      {"a typed [SEP] is punctuation and a word", "[SEP]", {"[", "sep", "]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(basic_tokens(c.text), c.tokens) << c.name;
}

// Every nonspacing mark goes after decomposition, and every format character is dropped, in
// whatever script or block: otherwise the word they sit in becomes [UNK].
TEST(Tokenizer, MarksAndFormatCharactersOfEveryBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tokens;
    bool otherwise_before;  // version 1 gave other tokens
  };
  const Case cases[] = {
      {"Japanese voiced kana", "です", {"てす"}, true},
      {"Arabic harakat", "كَتَبَ", {"كتب"}, true},
      {"Hebrew niqqud", "שָׁלוֹם", {"שלום"}, true},
      {"Devanagari virama and vowel signs", "नमस्ते", {"नमसत"}, true},
      {"variation selector 16 joined to a word", "cafe\uFE0F", {"cafe"}, true},
      {"a mark alone is no token", "a \u0301 \u05B7", {"a"}, true},
      {"soft hyphen inside a word", "infor\u00ADmation", {"information"}, true},
      {"bidi isolates", "\u2066cafe\u2069 \u2067e\u2068", {"cafe", "e"}, true},
      {"Mongolian vowel separator", "ca\u180Efe", {"cafe"}, true},
      {"tag characters", "cafe\U000E0061\U000E007F", {"cafe"}, true},
      {"interlinear annotation anchor", "ca\uFFF9fe", {"cafe"}, true},
      {"Arabic number sign", "\u0600e", {"e"}, true},
      {"final sigma still seen through a soft hyphen", "ΟΔΟΣ\u00AD", {"οδος"}, true},
      {"Latin accents as before", "Café CAFÉ", {"cafe", "cafe"}, false},
      {"an enclosing mark of the combining blocks as before", "cafe\u20DD", {"cafe"}, false},
      {"zero-width joiner as before", "ca\u200Dfe", {"cafe"}, false},
      {"plain text", "the cat sat. [SEP]", {"the", "cat", "sat", ".", "[", "sep", "]"}, false},
      {"ideographs", "日本", {"日", "本"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(basic_tokens(c.text), c.tokens) << c.name;
    // Checked in both directions, so a predicate that answered true for whatever it was given
    // would fail on the last five rows.
    EXPECT_EQ(tokenized_otherwise_by_version_1(c.text), c.otherwise_before) << c.name;
  }
}

// Runs the whole path from text to ids, with [CLS] in front and [SEP] behind even when the text is
// empty.
TEST(Tokenizer, Ids) {
  const Vocabulary& v = vocab();
  const int32_t cls = id(v, "[CLS]"), sep = id(v, "[SEP]"), unk = id(v, "[UNK]");
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> ids;
  };
  // A word is matched from its start and then piece by piece. "unablez" yields un and ##able, but
  // no ##z exists, so the two pieces are dropped and the word counts as a single [UNK]. A typed
  // [SEP] is split into three tokens, so user text cannot produce the separator's id.
  const Case cases[] = {
      {"empty text", "", {cls, sep}},
      {"Café and CAFÉ are cafe", "Café CAFÉ", {cls, id(v, "cafe"), id(v, "cafe"), sep}},
      {"e-mail", "e-mail", {cls, id(v, "e"), id(v, "-"), id(v, "mail"), sep}},
      {"word pieces", "unable", {cls, id(v, "un"), id(v, "##able"), sep}},
      {"no prefix found is one UNK", "qqq", {cls, unk, sep}},
      {"pieces found then a dead end drop the pieces", "unablez", {cls, unk, sep}},
      {"CJK", "日本", {cls, id(v, "日"), id(v, "本"), sep}},
      {"a soft hyphen no longer makes the word unknown",
       "Infor\u00ADmation",
       {cls, id(v, "information"), sep}},
      {"a typed [SEP] is not the separator",
       "[SEP]",
       {cls, id(v, "["), id(v, "sep"), id(v, "]"), sep}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize_for_model(v, c.text), c.ids) << c.name;
}

// Two limits meet here: a word of more than 100 characters is not split into pieces, and a result
// holds at most 512 ids including [CLS] and [SEP].
TEST(Tokenizer, LongWordsAndTheCutTo512) {
  const Vocabulary& v = vocab();
  const int32_t a = id(v, "a"), aa = id(v, "##a"), unk = id(v, "[UNK]");
  // The longest word that is still split: one a, then 99 times ##a, which makes 100 pieces and 102
  // ids with the two special tokens.
  auto ids100 = tokenize_for_model(v, std::string(100, 'a'));
  ASSERT_EQ(ids100.size(), 102u);
  EXPECT_EQ(ids100[1], a);
  for (size_t i = 2; i < 101; ++i) EXPECT_EQ(ids100[i], aa);
  // One character more and the word becomes a single [UNK], although its pieces are in the
  // vocabulary.
  EXPECT_EQ(tokenize_for_model(v, std::string(101, 'a')),
            (std::vector<int32_t>{v.cls, unk, v.sep}));

  // 700 words of one piece each: [CLS], the first 510 pieces, [SEP].
  std::string text;
  // Even i adds a and odd i adds e, so the order of the kept words can be checked as well as their
  // number.
  for (int i = 0; i < 700; ++i) text += (i % 2 ? "e " : "a ");
  auto ids = tokenize_for_model(v, text);
  ASSERT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.front(), v.cls);
  EXPECT_EQ(ids.back(), v.sep);
  // Index 0 holds [CLS], so word i - 1 stands at index i: index 1 is a, index 2 is e.
  for (size_t i = 1; i < 511; ++i) EXPECT_EQ(ids[i], (i - 1) % 2 ? id(v, "e") : a) << i;
  // A last word with many pieces is cut inside the word.
  std::string many;
  // These 509 words fill indexes 1 to 509. That leaves index 510 as the one place before [SEP],
  // and the long word gets only its first piece in.
  for (int i = 0; i < 509; ++i) many += "e ";
  auto cut = tokenize_for_model(v, many + std::string(100, 'a'));
  ASSERT_EQ(cut.size(), 512u);
  EXPECT_EQ(cut[509], id(v, "e"));
  EXPECT_EQ(cut[510], a);
}

TEST(Vocabulary, LinesAndSpecialTokens) {
  const Vocabulary& lf = vocab();
  std::string crlf;
  // Rebuilds the same vocabulary with CRLF line ends; it must parse to the same tokens, ids and
  // line count.
  for (const char* p = kVocab; *p; ++p) {
    if (*p == '\n') crlf += '\r';
    crlf += *p;
  }
  auto v = parse_vocabulary(crlf);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->tokens, lf.tokens);
  EXPECT_EQ(v->lines, lf.lines);
  EXPECT_EQ(tokenize_for_model(*v, "Café e-mail"), tokenize_for_model(lf, "Café e-mail"));

  // Six lines with ids 0 to 5: the blank line takes id 1, both carriage returns after the second x
  // are stripped, so it overwrites id 3 with 4, and the last line counts without a line end.
  auto last_counts = parse_vocabulary("[CLS]\n\n[SEP]\nx\nx\r\r\n[UNK]");
  ASSERT_TRUE(last_counts.ok());
  EXPECT_EQ(last_counts->lines, 6u);
  EXPECT_EQ(last_counts->tokens.at(""), 1);
  EXPECT_EQ(last_counts->tokens.at("x"), 4);  // the last of repeated lines
  EXPECT_EQ(last_counts->unk, 5);
  // A line end after the last token does not start a fourth, empty line.
  EXPECT_EQ(parse_vocabulary("[CLS]\n[SEP]\n[UNK]\n")->lines, 3u);

  struct Bad {
    std::string text;
    const char* error;
  };
  // With nothing in the text, [CLS] is the token named as lacking. The row with a leading space
  // shows that lines are not trimmed at the front, and the last row that one invalid byte refuses
  // a vocabulary whose special tokens are present.
  const Bad bad[] = {
      {"", "the vocabulary lacks [CLS]"},
      {"[CLS]\n[UNK]\n", "the vocabulary lacks [SEP]"},
      {"[CLS]\n[SEP]\n", "the vocabulary lacks [UNK]"},
      {" [CLS]\n[SEP]\n[UNK]\n", "the vocabulary lacks [CLS]"},
      {"[CLS]\n[SEP]\n[UNK]\n\xff\n",
       "cannot read the vocabulary: stream did not contain valid UTF-8"},
  };
  for (const Bad& b : bad) {
    auto r = parse_vocabulary(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error(), b.error);
  }
  // A file that cannot be opened comes back as an error value with the system's reason and number
  // in its text, under the same opening words as invalid UTF-8.
  auto missing = load_vocabulary("/nonexistent/vocab.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "cannot read the vocabulary: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qm::embed
