// What each request of a conversion may cite, and its output given back in the scope's tags.
#include "services/conversion/members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::services {
namespace {

using store::ChunkStage;
using store::ChunkStatus;

TEST(MembersJson, ReadsLenientlyAndAnythingWrongIsNoMembers) {
  struct Case {
    const char* text;
    std::vector<uint64_t> units;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {R"({"units":[0,2],"chunks":["a","b"]})", {0, 2}, {"a", "b"}},
      {R"( {"chunks":["a"],"other":{"x":[1]},"units":[1]} )", {1}, {"a"}},
      {R"([[3],["c"]])", {3}, {"c"}},
      {R"({})", {}, {}},
      {R"({"units":[1]})", {1}, {}},
      {R"({"units":[1],"units":[1]})", {}, {}},
      {R"({"units":[1]} x)", {}, {}},
      {R"({"units":[-1]})", {}, {}},
      {R"({"units":[1.5]})", {}, {}},
      {R"({"units":"1"})", {}, {}},
      {R"({"units":[1],"chunks":[2]})", {}, {}},
      {"not json", {}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Members m = read_members_json(c.text);
    EXPECT_EQ(m.units, c.units);
    EXPECT_EQ(m.chunks, c.chunks);
  }
}

Item item(std::string tag, std::string type = "entry") {
  return Item{tag, std::move(type), "id-" + tag, 1, {"ctx"}, "", false, false};
}
Line line(uint64_t i) {
  return ItemLine{i, 0, false, false};
}

// Items c1, t1, t2, t3 and the target note n1; a unit showing t3 before t1, one with t2, and
// the target unit.
Scope scope(int64_t v = 2) {
  Scope s;
  s.v = v;
  s.items = {item("c1", "context"), item("t1"), item("t2"), item("t3"),
             item("n1", "exploration_note")};
  s.units = {Unit{{line(3), line(1)}, "2024-01-01", false}, Unit{{line(2)}, "2024-01-02", false},
             Unit{{NotebookLine{"nb", true, true}, line(4)}, std::nullopt, true}};
  s.maps = {{0}, {1}};
  return s;
}

ChunkRow chunk(std::string id, ChunkStage stage, std::string members, std::string output,
               ChunkStatus status = ChunkStatus::Complete) {
  ChunkRow r;
  r.id = std::move(id);
  r.stage = stage;
  r.members = std::move(members);
  r.output = std::move(output);
  r.status = status;
  return r;
}

TEST(ReadMembers, LocalTagsComeBackAsTheScopesAndUncarriedCitationsGo) {
  const std::vector<ChunkRow> rows = {
      // Shown as t1 = t3, t2 = t1; t9 was never shown. A Markdown link is no citation.
      chunk("m0", ChunkStage::Map, R"({"units":[0],"chunks":[]})",
            "Loam [t1]. Beds [t2, t9]. See [t3](x)."),
      // Members that do not read carry nothing, so every citation goes.
      chunk("m1", ChunkStage::Map, R"({"units":[1],"units":[1]})", "Fact [t1]."),
      chunk("failed", ChunkStage::Map, R"({"units":[1],"chunks":[]})", "Never [t1].",
            ChunkStatus::Failed),
      // Numbered from its members' cleaned outputs: t3 -> t1, t1 -> t2.
      chunk("r0", ChunkStage::Reduce, R"({"units":[],"chunks":["m0","missing","failed","m1"]})",
            "Merged [t2; t1] and [t5]."),
      chunk("w", ChunkStage::Write, R"({"units":[2],"chunks":["r0"]})",
            "Title [c1]\nText [t1] [n1] [t2]  [r1] end."),
  };
  const MembersRead read = read_members(scope(), rows);
  EXPECT_EQ(read.outputs.at("m0"), "Loam [t3]. Beds [t1]. See [t3](x).");
  EXPECT_EQ(read.kept.at("m0"), (std::vector<std::string>{"t3", "t1"}));
  EXPECT_EQ(read.outputs.at("m1"), "Fact.");
  EXPECT_TRUE(read.kept.at("m1").empty());
  EXPECT_FALSE(read.outputs.count("failed"));
  EXPECT_EQ(read.outputs.at("r0"), "Merged [t1, t3] and.");
  EXPECT_EQ(read.outputs.at("w"), "Title [c1]\nText [t1] [n1] end.");
  // t9, t1 of m1, t5, then t2 and r1 of the writing request.
  EXPECT_EQ(read.dropped, 5u);
}

TEST(ReadMembers, ScopesBeforeVersionTwoKeepTheOutputsTagsAndUnitsOutsideTheScopeAddNothing) {
  const std::vector<ChunkRow> rows = {
      chunk("m0", ChunkStage::Map, R"({"units":[0,7],"chunks":[]})", "A [t1] B [t3, t2]"),
  };
  const MembersRead read = read_members(scope(1), rows);
  EXPECT_EQ(read.outputs.at("m0"), "A [t1] B [t3]");
  EXPECT_EQ(read.dropped, 1u);

  const TagMap numbering = request_tag_numbering(scope(), ChunkStage::Map, Members{{1, 0}, {}}, {});
  EXPECT_EQ(numbering, (TagMap{{"t2", "t1"}, {"t3", "t2"}, {"t1", "t3"}}));
  EXPECT_TRUE(request_tag_numbering(scope(), ChunkStage::Write, Members{{0}, {}}, {}).empty());
  EXPECT_TRUE(request_tag_numbering(scope(1), ChunkStage::Map, Members{{0}, {}}, {}).empty());
}

}  // namespace
}  // namespace qm::services
