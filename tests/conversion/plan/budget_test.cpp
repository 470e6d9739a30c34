// The plan's arithmetic: the room a model leaves, splitting long units, break flags and
// grouping parts into requests.
#include "services/conversion/budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/conversion/grouping.h"

namespace qm::services {
namespace {

// The index counts from zero into an item list, so item(0) points at the entry that items_with_ids
// tags t1. A cont item is one repeated at the head of a later part.
Line item(uint64_t i, uint8_t depth = 0, bool answer = false, bool cont = false) {
  return ItemLine{i, depth, answer, cont};
}
Line heading(std::string text) {
  return HeadingLine{std::move(text)};
}

Unit unit(std::vector<Line> lines, std::optional<std::string> day = std::nullopt,
          bool target = false) {
  return Unit{std::move(lines), std::move(day), target};
}

// Ids may repeat, because the tests pick them only for their digest: "d" asks for a break and "a"
// does not.
std::vector<Item> items_with_ids(std::vector<std::string> ids) {
  std::vector<Item> items;
  for (size_t i = 0; i < ids.size(); ++i)
    items.push_back(
        Item{"t" + std::to_string(i + 1), "entry", ids[i], 1, {"ctx"}, "", false, false});
  return items;
}

// The lines of a unit in a compact form: h:TEXT, nb, i:ITEM[+depth][a][c].
std::string describe(const Unit& u) {
  std::string out;
  for (const Line& line : u.lines) {
    if (!out.empty()) out += ' ';
    if (const auto* h = std::get_if<HeadingLine>(&line)) {
      out += "h:" + h->text;
    } else if (std::holds_alternative<NotebookLine>(line)) {
      out += "nb";
    } else {
      // What is left must be an item. std::get throws for anything else, so a further kind of line
      // could not pass as an item here.
      const auto& i = std::get<ItemLine>(line);
      out += "i" + std::to_string(i.item);
      if (i.depth) out += "+" + std::to_string(i.depth);
      if (i.answer) out += "a";
      if (i.cont) out += "c";
    }
  }
  return out;
}

// The expected values count four characters per token: 1400 tokens give 5600 budget characters,
// and 3200 less is a room of 2400. The item cap lies 600 below the room (1800) and the split limit
// 300 below it (2100). The largest 32-bit count is included because four times that number needs
// 64-bit arithmetic.
TEST(MaterialRoom, TheModelsLimitsSetRoomCapAndSplitLimit) {
  struct Case {
    uint32_t input_tokens;
    bool ok;
    uint64_t room, item_cap, budget_chars, split_limit;
  };
  const Case cases[] = {
      {0, false, 0, 0, 0, 0},
      {799, false, 0, 0, 0, 0},
      {800, false, 0, 0, 0, 0},
      {1399, false, 0, 0, 0, 0},
      {1400, true, 2400, 1800, 5600, 2100},
      {8000, true, 28800, 28200, 32000, 28500},
      {4294967295u, true, 4ull * (4294967295ull - 800), 4ull * (4294967295ull - 800) - 600,
       4ull * 4294967295ull, 4ull * 4294967295ull - 3500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input_tokens);
    auto r = material_room(c.input_tokens);
    // A mismatch ends the test here, before value() or error() is read from a result that does not
    // hold it.
    ASSERT_EQ(r.ok(), c.ok);
    // For refused limits the zeros in the row are only fillers and are not compared.
    if (!c.ok) {
      EXPECT_EQ(r.error().kind, CoreErrorKind::Invalid);
      EXPECT_EQ(r.error().text,
                "the model's limits leave too little room for material (at least 1400 tokens "
                "per request are needed)");
      continue;
    }
    EXPECT_EQ(r.value().room, c.room);
    EXPECT_EQ(r.value().item_cap, c.item_cap);
    EXPECT_EQ(r.value().budget_chars, c.budget_chars);
    EXPECT_EQ(r.value().split_limit, c.split_limit);
  }
}

TEST(SplitUnit, CutsBetweenLinesAndCarriesWhereEachPartContinuesFrom) {
  struct Case {
    const char* name;
    Unit unit;
    // One cost per line of the unit, in the same order. A part's cost is the sum over its lines,
    // carried lines included.
    std::vector<uint64_t> costs;
    uint64_t limit;
    std::vector<std::string> parts;  // described
    std::vector<uint64_t> part_costs;
  };
  // In the thought unit, 11 + 400 + 60 = 471 fits 480 and another 60 would not. The second part
  // costs 301: 60 for its own line and 241 for the carried root, which cost 400 in full. A root of
  // 21 is carried at 21, giving 21 + 60 = 81. The limit is inclusive, as the first case shows with
  // 101 in 101.
  const std::vector<Case> cases = {
      {"within the limit stays whole",
       unit({heading("2024-01-02"), item(0), item(1, 1)}),
       {11, 50, 40},
       101,
       {"h:2024-01-02 i0 i1+1"},
       {101}},
      {"one line stays whole however long", unit({item(0)}), {5000}, 100, {"i0"}, {5000}},
      // Every part takes a line of its own even when that line alone is over the limit.
      {"oversized line in the middle is a part of its own",
       unit({item(0), item(1, 1), item(2, 1)}),
       {30, 500, 30},
       100,
       {"i0", "i0c i1+1", "i0c i2+1"},
       {30, 530, 60}},
      // The day heading and the answers are passed over; the root continues, shortened.
      {"thought unit carries its root",
       unit({heading("2024-01-02"), item(0), item(1, 1, true), item(2, 1)}, "2024-01-02"),
       {11, 400, 60, 60},
       480,
       {"h:2024-01-02 i0 i1+1a", "i0c i2+1"},
       {471, 301}},
      {"a short root is carried at its own size",
       unit({item(0), item(1, 1), item(2, 1)}),
       {21, 60, 60},
       90,
       {"i0 i1+1", "i0c i2+1"},
       {81, 81}},
      {"notebook unit carries its line and first top-level note",
       unit({NotebookLine{"nb1", true, false}, item(0), item(1, 1), item(2), item(3)}),
       {20, 100, 100, 100, 100},
       230,
       {"nb i0 i1+1", "nb i0c i2", "nb i0c i3"},
       {220, 220, 220}},
      {"references unit carries its heading",
       unit({heading("References"), item(0), item(1), item(2)}),
       {11, 50, 50, 50},
       115,
       {"h:References i0 i1", "h:References i0c i2"},
       {111, 111}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = split_unit(c.unit, c.costs, c.limit);
    std::vector<std::string> got;
    std::vector<uint64_t> got_costs;
    for (const CostedUnit& p : parts) {
      got.push_back(describe(p.unit));
      got_costs.push_back(p.cost);
      // unit_breaks compares the days of neighbouring units, so a part that lost its day could
      // move the breaks around it.
      EXPECT_EQ(p.unit.day, c.unit.day);
      EXPECT_EQ(p.unit.target, c.unit.target);
    }
    EXPECT_EQ(got, c.parts);
    EXPECT_EQ(got_costs, c.part_costs);
  }
}

TEST(UnitBreaks, NewDaysBreakAndInsideADayTheFirstItemsDigestDecides) {
  // sha256("d") begins 0x18 (divisible by 4), sha256("a") 0xca (not).
  const auto items = items_with_ids({"a", "d", "a", "d"});
  // The cost is the same throughout, so the flags can differ only through days and items.
  auto costed = [](Unit u) { return CostedUnit{std::move(u), 10}; };
  // The two units opening with a continued item 0 prove the skip: the items after it are 2 ("a",
  // no break) and 3 ("d", a break), whereas item 0 would give no break for both. The first unit
  // stays false even though its item is "d".
  const std::vector<CostedUnit> units = {
      costed(unit({item(1)}, "2024-01-01")),                           // first: never
      costed(unit({item(0)}, "2024-01-02")),                           // a new day
      costed(unit({item(0)}, "2024-01-02")),                           // same day, "a"
      costed(unit({item(1)}, "2024-01-02")),                           // same day, "d"
      costed(unit({item(0, 0, false, true), item(2)}, "2024-01-02")),  // continuation skipped
      costed(unit({item(0, 0, false, true), item(3)}, "2024-01-02")),
      costed(unit({NotebookLine{"nb", true, false}, item(1)})),  // no day after a day: digest
      costed(unit({heading("x"), item(99)})),                    // an item outside the list: none
      costed(unit({item(1)}, "2024-01-03")),                     // a day after no day
  };
  EXPECT_EQ(unit_breaks(units, items),
            (std::vector<bool>{false, true, false, true, false, true, true, false, true}));
}

// A part fits if the running total plus its bare size stays within the capacity; the extra 2 is
// added only once it is in. So 49 makes 51, and 51 + 49 = 100 still fits, while 50 makes 52, and
// 52 + 49 = 101 does not. Half full is measured on the same total: 48 + 2 = 50 reaches half of
// 100, 47 + 2 = 49 does not.
TEST(GroupParts, FillsToCapacityAndEndsAtABreakOnceHalfFull) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
    // Flag k says that part k would rather start a new group. An empty list means no breaks.
    std::vector<bool> breaks;
    uint64_t capacity;
    std::vector<std::vector<uint64_t>> groups;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, 100, {}},
      {"each part adds its size plus 2", {49, 49, 1}, {}, 100, {{0, 1}, {2}}},
      {"exactly full still fits", {49, 49}, {}, 100, {{0, 1}}},
      {"one over closes", {50, 49}, {}, 100, {{0}, {1}}},
      {"a part over the capacity stands alone", {10, 500, 10}, {}, 100, {{0}, {1}, {2}}},
      {"zero capacity puts every part alone", {1, 1}, {}, 0, {{0}, {1}}},
      // Totals 5042, 10084, 15126: a fourth 5040 would pass 16000.
      {"ten parts of 5040 in 16000",
       std::vector<uint64_t>(10, 5040),
       {},
       16000,
       {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}}},
      {"a break at exactly half starts a new group", {48, 10}, {false, true}, 100, {{0}, {1}}},
      {"a break below half does not", {47, 10}, {false, true}, 100, {{0, 1}}},
      {"a break on the first part changes nothing", {10, 10}, {true, false}, 100, {{0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group_parts(c.sizes, c.breaks, c.capacity), c.groups);
  }
}

TEST(LayOutUnits, FlatUpToTheRoomAndHierarchicalOneCharacterPast) {
  const auto items = items_with_ids({"a", "a", "a", "a", "a"});
  const std::vector<Unit> units = {unit({item(0), item(1, 1), item(2, 1)}, "2024-01-01"),
                                   unit({NotebookLine{"nb", true, true}, item(4)}, {}, true),
                                   unit({item(3)}, "2024-01-02")};
  // One list per unit, one cost per line. These add up to 4730, yet the first call below stays
  // flat at 2400: the choice rests on the total passed in, not on this sum.
  const std::vector<std::vector<uint64_t>> costs = {{100, 1000, 500}, {30, 3000}, {100}};

  UnitLayout flat = lay_out_units(items, units, costs, 2400, 2400, 1500);
  EXPECT_FALSE(flat.hierarchical);
  EXPECT_EQ(flat.units.size(), 3u);
  EXPECT_TRUE(flat.maps.empty());
  EXPECT_EQ(flat.requests, 1u);

  // Only the total changes, by one character. The 1500 now serves both as the limit for splitting
  // a unit and as the capacity of a group.
  UnitLayout deep = lay_out_units(items, units, costs, 2401, 2400, 1500);
  EXPECT_TRUE(deep.hierarchical);
  // The non-target units first (the first one split), the target unit last and in no group.
  std::vector<std::string> got;
  for (const Unit& u : deep.units) got.push_back(describe(u));
  // The first unit costs 1600, over 1500, so it is cut after 100 + 1000. The target unit moves
  // from second place to last, which means positions here differ from those in the input.
  EXPECT_EQ(got, (std::vector<std::string>{"i0 i1+1", "i0c i2+1", "i3", "nb i4"}));
  EXPECT_TRUE(deep.units.back().target);
  // Parts cost 1100, 600 (a continuation costs its size + 1) and 100. The new day of the last
  // part breaks, but its group (602) is below half of 1500, so it joins.
  EXPECT_EQ(deep.maps, (std::vector<std::vector<uint64_t>>{{0}, {1, 2}}));
  // Two condensing requests, one per group, and the final write.
  EXPECT_EQ(deep.requests, 3u);
}

}  // namespace
}  // namespace qm::services
