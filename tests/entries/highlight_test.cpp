// Highlights: the checks of a new span, merging and cutting back, removal, and placing them
// again when the text of the thought changes.
#include <gtest/gtest.h>

#include "services/entries/entry_edit.h"
#include "services/entries/highlight_service.h"
#include "vault.h"

namespace qm::services {
namespace {

using testing::outcome;

// Adds, removes and re-places highlights through the service calls, then reads the stored rows
// back and compares them as short strings. The fixture makes one context, tests put thoughts in
// it, and spans() renders what is live after the call under test. Offsets count UTF-16 units, with
// the end exclusive. Several tests sample changes() before and after a call, so the number of
// recorded changes is checked as well as the resulting spans. Unresolved highlights are written
// straight into the table, since a test needs them in place before the service runs.
struct Span {
  const char* color;
  int64_t start;
  int64_t end;
};

class HighlightTest : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ctx = make_context("Work");
  }
  // "colour start-end" for each live highlight, in the order the thought lists them; unresolved
  // ones carry a trailing "?".
  std::vector<std::string> spans(const std::string& entry_id) {
    // A failed load is reported by the expectation and then gives an empty list, so the map is not
    // dereferenced without a value. A thought with no entry in the map also gives an empty list,
    // but without a failure.
    auto map = load_highlights(db(), {entry_id});
    EXPECT_TRUE(map.ok());
    std::vector<std::string> out;
    if (!map.ok()) return out;
    for (const Highlight& h :
         take_entry_highlights(*map, entry_id).value_or(std::vector<Highlight>{})) {
      out.push_back(h.color + " " + std::to_string(h.start) + "-" + std::to_string(h.end) +
                    (h.resolved ? "" : "?"));
    }
    return out;
  }
  // The start offset is enough to name a highlight here as long as no two live ones in the thought
  // share it. When nothing matches, the result is an empty string, so a missing highlight shows up
  // as a failed comparison in the caller.
  std::string id_at(const std::string& entry_id, int64_t start) {
    return text(
               "SELECT id FROM highlights WHERE entry_id = ?1 AND start_offset = ?2 AND "
               "deleted_at IS NULL",
               {entry_id, start})
        .value_or("");
  }
  // The insert goes around add_highlight, so nothing is checked, merged or cut: spans may overlap
  // freely and the quoted text need not match the body. The literal 0 is the resolved flag.
  void unresolved(const std::string& entry_id, Span s, const std::string& quoted) {
    exec(
        "INSERT INTO highlights(id, entry_id, start_offset, end_offset, quoted_text, color, "
        "resolved, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 1, 1)",
        {store::new_id(), entry_id, s.start, s.end, quoted, std::string(s.color)});
  }
  std::string ctx;
};

TEST_F(HighlightTest, ANewSpanIsCheckedAgainstTheText) {
  // Two letters, an emoji outside the basic plane (units 2 and 3), two letters.
  Entry e = add(ctx, EntryKind::Thought,
                "ab\xF0\x9F\x98\x80"
                "cd   ef");
  struct Case {
    int64_t start;
    int64_t end;
    const char* color;
    std::string expected;
  };
  // The units are a 0, b 1, the emoji 2-3, c 4, d 5, three spaces 6-8, e 9, f 10, so the text is
  // 11 long. Thus 0-3 ends and 3-5 starts between the emoji's two units, 6-9 covers nothing but
  // spaces, 4-4 is empty and 5-12 runs one past the end. The colour names are matched with their
  // case.
  const Case cases[] = {
      {0, 3, "yellow", "invalid input: a highlight cannot start or end inside a character"},
      {3, 5, "yellow", "invalid input: a highlight cannot start or end inside a character"},
      {6, 9, "yellow", "invalid input: there is nothing to highlight there"},
      {4, 4, "yellow",
       "invalid input: that part of the thought does not exist (it may have just been edited)"},
      {5, 12, "yellow",
       "invalid input: that part of the thought does not exist (it may have just been edited)"},
      {0, 4, "red", "invalid input: a highlight is one of yellow, green, blue, pink, violet"},
      {0, 4, "Yellow", "invalid input: a highlight is one of yellow, green, blue, pink, violet"},
  };
  for (const Case& c : cases) {
    // Sampled anew for each case, so a refusal that still wrote something is pinned to the case
    // that did it.
    int64_t before = changes();
    EXPECT_EQ(outcome(add_highlight(store(), e.id, c.start, c.end, c.color)), c.expected)
        << c.start << "-" << c.end;
    EXPECT_EQ(changes(), before);
  }
  auto emoji = add_highlight(store(), e.id, 0, 4, "blue");
  ASSERT_TRUE(emoji.ok()) << emoji.error().message();
  // Four units become six bytes of UTF-8 here: two letters and a four-byte emoji. Slicing the body
  // by byte offsets would cut the emoji apart.
  EXPECT_EQ((*emoji)[0].quoted_text, "ab\xF0\x9F\x98\x80");
  // An end of 11 equals the length of the text and is accepted, because the end is exclusive.
  auto spaced = add_highlight(store(), e.id, 5, 11, "green");
  ASSERT_TRUE(spaced.ok());
  // Index 1 relies on the call returning all the thought's highlights in text order: blue 0-4
  // first, then this one.
  EXPECT_EQ((*spaced)[1].quoted_text, "d   ef") << "the stored span keeps its spaces";
  EXPECT_EQ(outcome(add_highlight(store(), "nope", 0, 1, "blue")), "not found: entry nope");
}

TEST_F(HighlightTest, AddingMergesTheSameColourAndCutsBackOthers) {
  struct Case {
    const char* name;
    std::vector<Span> before;
    Span added;
    std::vector<std::string> after;
  };
  // A span of the same colour that overlaps or touches is joined: 0-5, 5-10 and 10-12 become 0-12.
  // A span of another colour gives way only where it is covered: pink 0-10 under green 4-6 leaves
  // 0-4 and 6-10, while pink 2-8 under green 0-10 leaves nothing. Touching at 4 costs the other
  // colour nothing.
  const Case cases[] = {
      {"touching on both sides",
       {{"yellow", 0, 5}, {"yellow", 10, 12}},
       {"yellow", 5, 10},
       {"yellow 0-12"}},
      {"inside one of the same colour", {{"yellow", 0, 5}}, {"yellow", 2, 3}, {"yellow 0-5"}},
      {"a chain that joins on a second pass",
       {{"yellow", 0, 4}, {"yellow", 4, 6}},
       {"yellow", 6, 7},
       {"yellow 0-7"}},
      {"inside another colour splits it",
       {{"pink", 0, 10}},
       {"green", 4, 6},
       {"pink 0-4", "green 4-6", "pink 6-10"}},
      {"over another colour removes it", {{"pink", 2, 8}}, {"green", 0, 10}, {"green 0-10"}},
      {"overlapping the end of another",
       {{"pink", 0, 6}},
       {"green", 4, 8},
       {"pink 0-4", "green 4-8"}},
      {"overlapping the start of another",
       {{"pink", 4, 9}},
       {"green", 2, 6},
       {"green 2-6", "pink 6-9"}},
      {"another colour that only touches stays",
       {{"pink", 0, 4}},
       {"green", 4, 8},
       {"pink 0-4", "green 4-8"}},
  };
  for (const Case& c : cases) {
    Entry e = add(ctx, EntryKind::Thought, "abcdefghijklmnop");
    for (const Span& s : c.before)
      ASSERT_TRUE(add_highlight(store(), e.id, s.start, s.end, s.color).ok());
    // Taken before the call under test, because that call may replace or shorten this row.
    std::string old_first = id_at(e.id, c.before.front().start);
    int64_t old_created = scalar("SELECT created_at FROM highlights WHERE id = ?1", {old_first});
    int64_t before = changes();
    // The later time applies to this one call, so a part stamped afresh would differ from
    // old_created. The clock is put back before the next case adds its own highlights.
    set_clock(4'000'000);
    auto r = add_highlight(store(), e.id, c.added.start, c.added.end, c.added.color);
    set_clock(1'000'000);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(spans(e.id), c.after) << c.name;
    // A split touches several highlight rows, yet it must count as a single change recorded under
    // the thought's id.
    EXPECT_EQ(changes(), before + 1) << c.name << ": one change of the thought";
    EXPECT_EQ(
        scalar("SELECT rev FROM change_log WHERE entity_id = ?1 ORDER BY seq DESC LIMIT 1", {e.id}),
        1)
        << c.name << ": the thought's rev is unchanged";
    if (std::string(c.name) == "inside another colour splits it") {
      EXPECT_EQ(id_at(e.id, 0), old_first) << "the left part keeps its id";
      EXPECT_EQ(scalar("SELECT created_at FROM highlights WHERE id = ?1", {id_at(e.id, 6)}),
                old_created)
          << "the right part keeps the creation time";
      // The right part covers 6-10, so its quoted text has to be cut anew from the body: g, h, i
      // and j.
      EXPECT_EQ(*text("SELECT quoted_text FROM highlights WHERE id = ?1", {id_at(e.id, 6)}),
                "ghij");
    }
    if (std::string(c.name) == "inside one of the same colour") {
      // The union of 0-5 and 2-3 is 0-5 again, so the offsets alone cannot show that the row was
      // replaced; the id can.
      EXPECT_NE(id_at(e.id, 0), old_first) << "the merged span is a new highlight";
    }
  }
}

TEST_F(HighlightTest, UnresolvedHighlightsAreNeverMergedOrCut) {
  Entry e = add(ctx, EntryKind::Thought, "abcdefghijklmnop");
  // Both rows lie within the 0-10 added below, and one even has its colour. Had they been
  // resolved, the pink one would be removed and the green one merged.
  unresolved(e.id, {"pink", 2, 8}, "cdefgh");
  unresolved(e.id, {"green", 1, 3}, "bc");
  ASSERT_TRUE(add_highlight(store(), e.id, 0, 10, "green").ok());
  EXPECT_EQ(spans(e.id), (std::vector<std::string>{"green 0-10", "green 1-3?", "pink 2-8?"}));
}

TEST_F(HighlightTest, RemovingSkipsUnknownIdsAndRecordsOneChangePerThought) {
  Entry e = add(ctx, EntryKind::Thought, "abcdefghijklmnop");
  ASSERT_TRUE(add_highlight(store(), e.id, 0, 2, "blue").ok());
  ASSERT_TRUE(add_highlight(store(), e.id, 4, 6, "blue").ok());
  int64_t before = changes();
  // The unknown id comes first, so the call has to pass over it and still remove the two that
  // follow.
  ASSERT_TRUE(remove_highlights(store(), {"unknown", id_at(e.id, 0), id_at(e.id, 4)}).ok());
  EXPECT_TRUE(spans(e.id).empty());
  EXPECT_EQ(changes(), before + 1);
  // An empty list and a list of unknown ids both succeed, and neither may record a change.
  before = changes();
  ASSERT_TRUE(remove_highlights(store(), {}).ok());
  ASSERT_TRUE(remove_highlights(store(), {"unknown"}).ok());
  EXPECT_EQ(changes(), before);
}

TEST_F(HighlightTest, AnEditPlacesTheHighlightsAgain) {
  struct Case {
    const char* name;
    bool start_resolved;
    std::string after;
    std::string expected;
  };
  const std::string body = "hello brave new world";  // "brave" is 6-11
  // An edit outside the span shifts it: three units before it turn 6-11 into 9-14, and an emoji
  // adds two, giving 8-13. When the span itself changed, a single occurrence of "brave" elsewhere
  // is taken, as at 22-27. With no occurrence, or with two, the old offsets stay and the highlight
  // becomes unresolved. An unresolved one is placed again by that same search for its text.
  const Case cases[] = {
      {"text after it changed", true, "hello brave new world!", "yellow 6-11"},
      {"three units inserted before it", true, "XYZhello brave new world", "yellow 9-14"},
      {"an emoji inserted before it", true, "\xF0\x9F\x98\x80hello brave new world", "yellow 8-13"},
      {"a word inside it changed", true, "hello bravo new world", "yellow 6-11?"},
      {"its text now found once elsewhere", true, "hello braXe new world brave", "yellow 22-27"},
      {"its text now found twice", true, "brave and brave", "yellow 6-11?"},
      {"an unresolved one whose text appears once", false, "the brave one", "yellow 4-9"},
      {"an unresolved one is not kept by the prefix", false, "hello brave new world!!",
       "yellow 6-11"},
  };
  for (const Case& c : cases) {
    Entry e = add(ctx, EntryKind::Thought, body);
    if (c.start_resolved) {
      ASSERT_TRUE(add_highlight(store(), e.id, 6, 11, "yellow").ok());
    } else {
      unresolved(e.id, {"yellow", 6, 11}, "brave");
    }
    // The patch sets only the text; its other three members are left empty.
    auto r = update_entry(store(), e.id, EntryPatch{c.after, {}, {}, {}});
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(spans(e.id), std::vector<std::string>{c.expected}) << c.name;
    // Keeping the original words even while unresolved is what lets a later edit find them again,
    // as the case starting unresolved in "the brave one" shows.
    EXPECT_EQ(*text("SELECT quoted_text FROM highlights WHERE entry_id = ?1", {e.id}), "brave")
        << c.name << ": the quoted text is kept";
  }
}

}  // namespace
}  // namespace qm::services
