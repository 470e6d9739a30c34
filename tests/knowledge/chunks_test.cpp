// How notes are cut into chunks, and the terms a query searches.
#include "services/knowledge/chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/knowledge/query_terms.h"
#include "store/tx.h"

namespace qm::services::knowledge {
namespace {

// Checks how a note's notebook title, title and body become chunks, when a chunk must be embedded
// again, and how a search text becomes terms and a full-text expression. The cases are tables run
// through chunk_note, chunk_needs_embedding and query_terms, with the expected pieces given as
// lengths. Lengths are counted in characters, not bytes: a UTF-8 byte of the form 10xxxxxx
// continues a character and is skipped, so "é" counts once though it takes two bytes.
size_t chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<size_t> piece_lengths(const std::vector<Chunk>& chunks) {
  std::vector<size_t> out;
  for (const Chunk& c : chunks) out.push_back(chars(c.piece));
  return out;
}

// Needs n of at least 1. An even n would end in a space, which trimming would take off and so
// shorten the text; that space becomes "y", so words(4) is "x xy".
std::string words(size_t n) {  // "x x x ..." of exactly n characters
  std::string s;
  while (s.size() < n) s += s.size() % 2 ? " " : "x";
  if (s.back() == ' ') s.back() = 'y';
  return s;
}

TEST(ChunkNote, TitleLinesAndSingleChunks) {
  struct Case {
    const char* name;
    std::string notebook, title, body;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"nothing after trimming", "Work", " \n", "\t\n ", {}},
      {"title, empty body", "Work", "Plan", "", {"Work \u203A Plan\n"}},
      {"title without notebook title", " ", "Plan", "a b", {"Plan\na b"}},
      {"no note title: the notebook title", "Work", "", "  body ", {"Work\nbody"}},
      {"no titles at all", "", "", "body", {"body"}},
      {"trims every part", " Work\n", "\u3000Plan ", "\n body\n\n", {"Work \u203A Plan\nbody"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const Chunk& ch : chunk_note(c.notebook, c.title, c.body)) texts.push_back(ch.text);
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

TEST(ChunkNote, PiecesAreCutByCharacters) {
  const std::string title(20, 't');  // a title line of 20 characters
  struct Case {
    const char* name;
    std::string title, body;
    std::vector<size_t> pieces;
  };
  const std::string p500 = words(500);
  // The title counts towards the 1500 characters of a single chunk. In words(1481) the 1200th
  // character is a space, so the first piece is the 1199 before it, the space is dropped and 281
  // remain. Two paragraphs of 500 with their blank line make 1002.
  const Case cases[] = {
      {"1480 + 20 fits one chunk", title, words(1480), {1480}},
      {"1481 + 20 is split", title, words(1481), {1199, 281}},
      {"3000 without white space", "", std::string(3000, 'x'), {1200, 1200, 600}},
      {"three paragraphs of 500", "", p500 + "\n\n" + p500 + "\n\n" + p500, {1002, 500}},
      {"three line feeds split once", "", words(900) + "\n\n\n" + words(900), {900, 900}},
      {"CJK counted as characters",
       std::string(10, 'T'),
       [] {
         std::string s;
         for (int i = 0; i < 1490; ++i) s += "\u65e5";
         return s;
       }(),
       {1490}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(piece_lengths(chunk_note("", c.title, c.body)), c.pieces) << c.name;

  // A 1300-character paragraph whose only white space is at 300 is cut at 1200, not at 300.
  std::string para = std::string(300, 'a') + " " + std::string(999, 'b');
  auto cut = chunk_note("", "", std::string(1000, 'z') + "\n\n" + para);
  ASSERT_EQ(piece_lengths(cut), (std::vector<size_t>{1000, 1200, 100}));
  EXPECT_EQ(cut[1].piece.substr(0, 301), std::string(300, 'a') + " ");

  // 45 pieces are cut to 40, ordinals 0 to 39.
  std::string many;
  // Two of these paragraphs would make 2202 characters, too long for one chunk, so each gets its
  // own.
  for (int i = 0; i < 45; ++i) many += std::string(1100, 'a' + i % 26) + "\n\n";
  auto forty = chunk_note("N", "T", many);
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(forty[39].text, "N \u203A T\n" + std::string(1100, 'a' + 39 % 26));
}

TEST(ChunkNote, NeedsEmbedding) {
  auto chunks = chunk_note("Work", "Plan", "body");
  // The hash covers the title line as well as the piece, so a new notebook title also makes the
  // stored vector stale. A right hash under another ordinal does not count.
  const std::string h = store::sha256_hex(chunks[0].text);
  EXPECT_TRUE(chunk_needs_embedding({}, chunks, 0));
  EXPECT_TRUE(chunk_needs_embedding({{0, "other"}}, chunks, 0));
  EXPECT_TRUE(chunk_needs_embedding({{1, h}}, chunks, 0));
  EXPECT_FALSE(chunk_needs_embedding({{0, h}}, chunks, 0));
}

TEST(QueryTerms, Terms) {
  struct Case {
    std::string query;
    std::vector<std::string> terms;
  };
  std::string thirty;
  std::vector<std::string> first24;
  // "the" between the words shows that dropped words use up none of the 24 places.
  for (int i = 0; i < 30; ++i) {
    std::string w = "w" + std::to_string(i);
    thirty += w + " the ";
    if (i < 24) first24.push_back(w);
  }
  // "the" is dropped beside other words but kept when it is the whole query, which would otherwise
  // search for nothing.
  const Case cases[] = {
      {"The", {"the"}},
      {"the cat", {"cat"}},
      {"Cat, cat and CAT", {"cat"}},
      {"x-ray or X ray", {"x", "ray"}},
      {"ÜBER straße", {"über", "straße"}},
      {"ΟΔΟΣ", {"οδος"}},
      {"  ", {}},
      {"?!", {}},
      {"日本語 x²", {"日本語", "x²"}},
      {thirty, first24},
  };
  for (const Case& c : cases) EXPECT_EQ(query_terms(c.query), c.terms) << c.query;
  // The four-letter "mats" also matches as a prefix; the terms of three characters match whole,
  // and 日本語 counts as three although it is nine bytes.
  EXPECT_EQ(fts_term("cat"), "\"cat\"");
  EXPECT_EQ(fts_term("mats"), "\"mats\"*");
  EXPECT_EQ(fts_term("日本語"), "\"日本語\"");
  EXPECT_EQ(match_expression({"cat", "sat", "mats"}), "\"cat\" OR \"sat\" OR \"mats\"*");
}

}  // namespace
}  // namespace qm::services::knowledge
