// Citation tags and the section texts a reply is read into, as tables of texts.
#include "services/conversion/citation_tags.h"

#include <gtest/gtest.h>

#include "services/conversion/section_text.h"

namespace qm::services {
namespace {

// Writes each group as begin-end and its tags. end lies one past the closing bracket: in "a [t12]
// b" the brackets are at 2 and 6, which gives "2-7: t12".
std::string groups_of(std::string_view text) {
  std::string out;
  for (const TagGroup& g : find_tag_groups(text)) {
    if (!out.empty()) out += " | ";
    out += std::to_string(g.begin) + "-" + std::to_string(g.end) + ":";
    for (const std::string& t : g.tags) out += " " + t;
  }
  return out;
}

TEST(CitationTags, WhatCountsAsAGroup) {
  struct Case {
    std::string text;
    std::string groups;
  };
  // A tag is t, n, c or r followed by digits and nothing else. Commas and semicolons part the
  // tags, and empty places between them are skipped. Brackets followed by "(" are a link, and a
  // line break inside means no group.
  const Case cases[] = {
      {"a [t12] b", "2-7: t12"},
      {"[t3, t7]", "0-8: t3 t7"},
      {"[t3,,t7]", "0-8: t3 t7"},
      {"[n3; c1] [r10]", "0-8: n3 c1 | 9-14: r10"},
      {"[x3] [t] [t3a] [ ] [T3] [] [t-3]", ""},
      {"[t3](page)", ""},
      {"[[t1]]", "1-5: t1"},
      {"[t1\nt2]", ""},
      {"open [t1 and never closed", ""},
      {"[t1] [", "0-4: t1"},
  };
  for (const Case& c : cases) EXPECT_EQ(groups_of(c.text), c.groups) << c.text;

  // 400 bytes between the brackets are a group; 401 are not.
  std::string inner = "t1";
  while (inner.size() < 400) inner += ' ';
  EXPECT_EQ(find_tag_groups("[" + inner + "]").size(), 1u);
  EXPECT_EQ(find_tag_groups("[" + inner + " ]").size(), 0u);
}

TEST(CitationTags, StrippingKeepsTheTagsOnceInOrder) {
  // Blanks ahead of a group go with it, so "fact [t1]." closes up to "fact."; [see](x) is no tag
  // group and stays.
  StrippedText s = strip_tags("A fact [t1]. Another \t[t2, t1] and [see](x) [n4]");
  EXPECT_EQ(s.text, "A fact. Another and [see](x)");
  EXPECT_EQ(s.tags, (std::vector<std::string>{"t1", "t2", "n4"}));
  EXPECT_EQ(strip_tags("no tags").text, "no tags");
}

TEST(CitationTags, RewritingMapsDropsAndCounts) {
  struct Case {
    std::string text;
    TagMap map;
    std::string out;
    uint64_t dropped;
  };
  // dropped counts tags, not groups: t9 has no mapping and occurs twice, hence 2. Its second group
  // is left empty and goes together with the space before it. A mapped tag that is merely repeated
  // is not counted.
  const Case cases[] = {
      {"A [t1, t9] and B [t9].", {{"t1", "t12"}}, "A [t12] and B.", 2},
      {"X [t1, t1]", {{"t1", "t5"}}, "X [t5]", 0},
      {"[t1;n1] tail", {{"t1", "t40"}, {"n1", "n2"}}, "[t40, n2] tail", 0},
      // Two local tags that map to one scope tag are written once.
      {"Y [t1, t2]", {{"t1", "t7"}, {"t2", "t7"}}, "Y [t7]", 0},
      // Only spaces go with an emptied group, as the stripped text's tabs do not.
      {"Z\t [t3]!", {}, "Z\t!", 1},
  };
  for (const Case& c : cases) {
    RewrittenText r = rewrite_tags(c.text, c.map);
    EXPECT_EQ(r.text, c.out) << c.text;
    EXPECT_EQ(r.dropped, c.dropped) << c.text;
  }
}

TEST(CitationTags, LocalNumberingAndTheWayBack) {
  // Numbers run separately for each letter, in the order the tags are first met: t40 becomes t1
  // and t12 becomes t2, while n2 starts its own count at n1. Empty and repeated entries take no
  // number.
  std::vector<std::string> met = {"t40", "n2", "", "t12", "t40", "c3"};
  TagMap local = number_local_tags(met);
  EXPECT_EQ(local, (TagMap{{"t40", "t1"}, {"n2", "n1"}, {"t12", "t2"}, {"c3", "c1"}}));
  // A tag the model invented is not in the inverted map: it is dropped and counted.
  RewrittenText back = rewrite_tags("B [t2, t1] [t9]", invert_tag_map(local));
  EXPECT_EQ(back.text, "B [t12, t40]");
  EXPECT_EQ(back.dropped, 1u);

  std::vector<std::string> summaries = {"x [t5, n1]", "", "y [n1] [t2]"};
  EXPECT_EQ(tags_in_texts(summaries), (std::vector<std::string>{"t5", "n1", "t2"}));
}

TEST(SectionText, Headings) {
  struct Case {
    std::string line;
    int level;
    std::optional<std::string> text;
  };
  // nullopt means the line is no heading of that level, and an empty text means a heading without
  // words: "##" lacks the space and is the former, "## " is the latter. A closing run of # is cut
  // off.
  const Case cases[] = {
      {"## Index {n4} ##", 2, "Index {n4}"},
      {"## Plain", 2, "Plain"},
      {"### Deeper", 2, std::nullopt},
      {"##x", 2, std::nullopt},
      {"##", 2, std::nullopt},
      {"## ", 2, ""},
      {"##  # ", 2, ""},
      {"# Title #  ", 1, "Title"},
      {"## Two", 1, std::nullopt},
      {" # Indented", 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(heading_text(c.line, c.level), c.text) << c.line;
}

TEST(SectionText, TrimmingBlankLines) {
  std::vector<std::string_view> blank = {"", "  ", "\t"};
  EXPECT_EQ(trim_blank_lines(blank), "");
  // Blank lines go from both ends, but the one inside stays, and so do the spaces around b.
  std::vector<std::string_view> some = {" ", "a", "", " b ", "  "};
  EXPECT_EQ(trim_blank_lines(some), "a\n\n b ");
}

TEST(SectionText, Figures) {
  struct Case {
    std::string text;
    std::vector<std::string> figures;
  };
  // A lone digit does not count, but 5%, 3.5 and 3/4 do. Digits glued to a letter, as in Q3 or
  // H2O, and list numbers at the start of a line are passed over, and a repeated figure is given
  // once.
  const Case cases[] = {
      {"Revenue rose 12% to 3,400 in Q3 2025.", {"12%", "3,400", "2025"}},
      {"1. First point\n  2) Second", {}},
      {"Chapter 10.", {"10"}},
      {"v2 H2O 7 items, 5% and 3.5", {"5%", "3.5"}},
      {"On 2024-05-01, then 2024-05-01 again", {"2024-05-01"}},
      {"At 10:30: ratio 3/4.", {"10:30", "3/4"}},
      {"and 2 more", {}},
      // A digit of another script glues like a letter does.
      {"\xD9\xA3"
       "12 \xC3\xA9"
       "12",
       {}},
      {"12. is no list number inside a line: see 12.", {"12"}},
  };
  for (const Case& c : cases) EXPECT_EQ(figures_in(c.text), c.figures) << c.text;
}

}  // namespace
}  // namespace qm::services
