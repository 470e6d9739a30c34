// The texts a request sends: the four system texts byte for byte (they feed the input hash, so
// their digests are pinned to the published wording), where each piece of material goes, the
// local tags of condensing and merging requests, and the sources with their current revisions.
#include "services/conversion/prompt.h"

#include <gtest/gtest.h>

#include "conversion/conversion_fixture.h"
#include "store/tx.h"

namespace qm::services::testing {
namespace {

// Checks the prompts that build_prompt assembles for condensing, merging and writing. The fixture
// stores two entries and a context, then describes them in a Scope whose units refer to items by
// index. Tests pick a stage, unit numbers and earlier summaries, and inspect the system text, the
// material and the listed sources. Because build copies the scope at each call, a test can change
// scope_ between calls and compare the results.
constexpr const char* kIntro =
    "The notes follow. Indentation shows how they relate: an indented item sits beneath the one "
    "above it, and an answer sits beneath its question.";
constexpr const char* kSummaries = "The summaries follow, in the order of the notes they condense.";

class PromptTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = make_context("Garden");
    e1_ = add(ctx_, EntryKind::Thought, "Tomatoes go south").id;
    e2_ = add(ctx_, EntryKind::Thought, "Water every morning").id;
    scope_ = scope_of(ctx_);
    scope_.budget_chars = 100000;
    // Positions matter more than tags here: lines below refer to 0, 1 and 2, meaning t12, t40 and
    // c1.
    scope_.items = {item("t12", "entry", e1_), item("t40", "entry", e2_),
                    item("c1", "context", ctx_)};
    scope_.context_unit.lines = {ItemLine{2, 0, false, false}};
    Unit first;
    first.lines = {ItemLine{0, 0, false, false}};
    Unit second;
    // The second unit opens with t40 and then repeats t12 as a continued line one level down. That
    // overlap lets tests tell first mentions from carried-over ones.
    second.lines = {ItemLine{1, 0, false, false}, ItemLine{0, 1, false, true}};
    scope_.units = {first, second};
  }
  // The revision of 1 is what the scope recorded, which may differ from the row's current one.
  static Item item(const std::string& tag, const std::string& type, const std::string& id) {
    Item it;
    it.tag = tag;
    it.source_type = type;
    it.id = id;
    it.rev = 1;
    return it;
  }
  // Units are indexes into scope_.units, and summaries are keys looked up in outputs. On failure
  // the test is marked failed and an empty Prompt is returned.
  Prompt build(store::ChunkStage stage, std::vector<uint64_t> units,
               std::vector<std::string> summaries = {}, const ChunkOutputs& outputs = {}) {
    Conversion g;
    g.id = "g";
    g.context_id = ctx_;
    g.scope = scope_;
    NextRequest r{stage, std::move(units), std::move(summaries), 0, 0};
    auto p = build_prompt(db(), g, r, outputs);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? p.value() : Prompt{};
  }
  // Flattens the sources into one string, so a single comparison covers their count, order and
  // revisions. Each entry ends in a space, the last included.
  static std::string sources_of(const Prompt& p) {
    std::string out;
    for (const PromptSource& s : p.sources) out += s.source + ":" + std::to_string(s.rev) + " ";
    return out;
  }

  std::string ctx_, e1_, e2_;
  Scope scope_;
};

// Any changed character in a system text changes its digest, so an edit to the wording has to come
// with a new digest here.
TEST_F(PromptTest, TheFourSystemTexts) {
  Prompt map = build(store::ChunkStage::Map, {0});
  Prompt reduce = build(store::ChunkStage::Reduce, {}, {"a"}, {{"a", "x"}});
  Prompt fresh = build(store::ChunkStage::Write, {0, 1});
  // Having a target turns the same write request into an update with a different system text, so
  // this must come after the fresh prompt is built.
  scope_.target = "nb";
  Prompt update = build(store::ChunkStage::Write, {0, 1});
  EXPECT_EQ(store::sha256_hex(map.system),
            "6c9ac65bd15fc204cf3531a64762ce76f91d096274c37402dabf8ab85199178f");
  EXPECT_EQ(store::sha256_hex(reduce.system),
            "52e2b1c965cdb98b81a151acffa3eac04db3000a26ec789398cbf6bebaa728b5");
  EXPECT_EQ(store::sha256_hex(fresh.system),
            "7c101158ff6f403b349acd916aa870af10fb99c47df125aaaa16c01bde6d4838");
  EXPECT_EQ(store::sha256_hex(update.system),
            "d59bc0d1219243c5eb2a717838a62d6c754b9c876445745816adbbe5c548cc8c");
  EXPECT_EQ(store::sha256_hex(kIntro),
            "3b8961d0e42c063660ff652d9ae718ae836950b6833e27e6a9cf51e379856d9e");
}

TEST_F(PromptTest, AFlatWriteCarriesEverythingInScopeOrder) {
  Prompt p = build(store::ChunkStage::Write, {0, 1});
  // The hex escapes are the UTF-8 bytes of curly quotes. A hex escape runs on while hex digits
  // follow, and G is not one, so it ends before "Garden".
  std::string want_start = std::string(kIntro) + "\n\n[c1] Context \xE2\x80\x9CGarden\xE2\x80\x9D";
  EXPECT_EQ(p.material.substr(0, want_start.size()), want_start);
  size_t first = p.material.find("[t12]");
  size_t second = p.material.find("[t40]");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(p.material.find(kSummaries), std::string::npos);
  // The context, then each item line that is not carried over from the unit before.
  EXPECT_EQ(sources_of(p), "context:1 entry:1 entry:1 ");
  // Index 0 is the context. The repeated t12 line in the second unit adds no further source.
  EXPECT_EQ(p.sources[1].id, e1_);
  EXPECT_EQ(p.sources[2].id, e2_);
}

// Parts are numbered from 1 in the order the request names them, and the tag [t12] inside a
// summary stays as it is when writing.
TEST_F(PromptTest, AHierarchicalWriteListsTheCondensedParts) {
  ChunkOutputs outputs = {{"a", "one [t12]"}, {"b", "two"}, {"c", "three"}};
  Prompt p = build(store::ChunkStage::Write, {}, {"a", "b", "c"}, outputs);
  std::string tail = std::string(kSummaries) +
                     "\n\n### Condensed part 1\none [t12]\n\n### Condensed part 2\ntwo\n\n### "
                     "Condensed part 3\nthree";
  // If the material were shorter than the tail, the unsigned subtraction below would wrap and
  // substr would throw.
  ASSERT_GE(p.material.size(), tail.size());
  EXPECT_EQ(p.material.substr(p.material.size() - tail.size()), tail);
}

// Tags are renumbered by first appearance within the part: unit 1 shows t40 before t12, so they
// become t1 and t2.
TEST_F(PromptTest, CondensingShowsLocalTags) {
  Prompt p = build(store::ChunkStage::Map, {1});
  std::string opening =
      "This is one part of the notes of the context \xE2\x80\x9CGarden\xE2\x80\x9D.\n\n" +
      std::string(kIntro) + "\n\n";
  EXPECT_EQ(p.material.substr(0, opening.size()), opening);
  // t40 is met first in this part, then t12.
  EXPECT_NE(p.material.find("[t1] "), std::string::npos);
  EXPECT_NE(p.material.find("[t2] "), std::string::npos);
  EXPECT_EQ(p.material.find("[t40]"), std::string::npos);
  // Only t40 counts. The continued t12 line is not a source, and neither is the context, though
  // its title stands in the opening.
  EXPECT_EQ(sources_of(p), "entry:1 ");
  // Version 1 scopes keep their own tags.
  scope_.v = 1;
  EXPECT_NE(build(store::ChunkStage::Map, {1}).material.find("[t40]"), std::string::npos);
}

// Numbering runs on across the summaries: t40 becomes t1 in the first, so in the second t12 takes
// t2 and t40 is t1 again. A summary absent from outputs keeps its heading with nothing under it.
TEST_F(PromptTest, MergingRenumbersTheSummariesTags) {
  ChunkOutputs outputs = {{"a", "x [t40]"}, {"b", "y [t12, t40]"}};
  Prompt p = build(store::ChunkStage::Reduce, {}, {"a", "b", "missing"}, outputs);
  EXPECT_EQ(p.material, std::string(kSummaries) +
                            "\n\n### Part 1\nx [t1]\n\n### Part 2\ny [t2, t1]\n\n### Part 3\n");
  // Merging reads no units, so there are no rows to list.
  EXPECT_TRUE(p.sources.empty());
  scope_.v = 1;
  EXPECT_NE(build(store::ChunkStage::Reduce, {}, {"a", "b"}, outputs).material.find("y [t12, t40]"),
            std::string::npos);
}

TEST_F(PromptTest, SourcesAreReadAsTheyAreNow) {
  Item trashed = item("t1", "entry", e1_);
  exec("UPDATE entries SET rev = 7 WHERE id = ?1", {e1_});
  exec("UPDATE entries SET deleted_at = 5 WHERE id = ?1", {e1_});
  auto rev = current_source_rev(db(), trashed);
  ASSERT_TRUE(rev.ok());
  // The row's 7 wins over the item's 1, and deletion does not hide it. Only a source with no row
  // at all, as below, is a conflict.
  EXPECT_EQ(rev.value(), 7);
  auto gone = current_source_rev(db(), item("n1", "exploration_note", "nope"));
  EXPECT_EQ(gone.error().message(), "conflict: source_changed");

  Conversion g;
  g.context_id = ctx_;
  g.scope = scope_;
  // The scope has two units, so index 5 is refused as invalid input.
  auto outside = build_prompt(db(), g, NextRequest{store::ChunkStage::Write, {5}, {}, 0, 0}, {});
  EXPECT_EQ(outside.error().message(), "invalid input: a conversion names a part it does not have");
}

}  // namespace
}  // namespace qm::services::testing
