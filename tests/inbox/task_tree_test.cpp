// The Inbox as a tree: moves and their position arithmetic over the one shared number line,
// and the Inbox count.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "inbox_fixture.h"

namespace qm::test {
namespace {

// One capture to lay out, with fields in the order put_row takes them. The defaults give an open,
// undeleted Inbox task at the top level, so a case spells out only what differs.
struct Row {
  std::string id;
  double position;
  std::optional<std::string> parent = std::nullopt;
  std::string triage = "inbox";
  bool deleted = false;
  bool done = false;
};

// Where a capture must stand after the move. Position and parent are checked together, because a
// move can change either one alone.
struct Placed {
  std::string id;
  double position;
  std::optional<std::string> parent;
};

// A move from laid-out rows to an expected reply. Rows left out of `after` are not checked, so a
// case lists just those that matter to it.
struct MoveCase {
  // Becomes the suffix of the gtest name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<Row> rows;
  std::string mv;      // the JSON of the argument
  std::string answer;  // the integer, or "code: message"
  std::vector<Placed> after;
};

const std::optional<std::string> kTop = std::nullopt;

class MoveTest : public InboxTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, PlacesTasks) {
  const MoveCase& c = GetParam();
  for (const Row& r : c.rows) put_row(r.id, r.position, r.parent, r.triage, r.deleted, r.done);
  // Counted after the rows are laid out, so that the later comparison measures the move alone.
  const int64_t changes_before = change_count();
  app::Reply reply = call("capture_move", "{\"mv\":" + c.mv + "}");
  if (reply.kind == app::ReplyKind::Value) {
    EXPECT_EQ(reply.body, c.answer);
  } else {
    // The refused move is sent a second time here to get its error as text. That works because a
    // refusal writes nothing, and the final change count covers both calls.
    EXPECT_EQ(error_of("capture_move", "{\"mv\":" + c.mv + "}"), c.answer);
  }
  for (const Placed& p : c.after) {
    // Compares within a few units in the last place, since positions such as 2 + 2/3 have no exact
    // double.
    EXPECT_DOUBLE_EQ(position_of(p.id), p.position) << p.id;
    EXPECT_EQ(text("SELECT parent_id FROM captures WHERE id = ?1", {p.id}), p.parent) << p.id;
  }
  // A move that answers 0 and a refused one must both leave the change log as it was.
  if (c.answer == "0" || reply.kind != app::ReplyKind::Value) {
    EXPECT_EQ(change_count(), changes_before) << "nothing may be written";
  }
}

// New positions divide the gap between the nearest rows on either side, leaving out the tasks
// being moved. Moving a and c before d at 4 finds b at 2 below, so the step is (4 - 2) / 3 and
// they land at 2 + 2/3 and 2 + 4/3. Deleted, filed and archived rows still bound a gap: a
// tombstone at 1.5 below a target at 2 gives 1.75. With no row on one side the step is 1. When the
// gap is too small, the whole table is renumbered from 1 first, then the move is placed: between 2
// and 3 gives 2.5.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveTest,
    ::testing::Values(
        MoveCase{"BeforeIntoTheGap",
                 {{"a", 1}, {"b", 2}, {"c", 3}},
                 R"({"ids":["c"],"target_id":"b","place":"before"})",
                 "1",
                 {{"a", 1, kTop}, {"c", 1.5, kTop}, {"b", 2, kTop}}},
        MoveCase{"GapBoundIsAnyRowEvenTombstoned",
                 {{"a", 1}, {"t", 1.5, kTop, "inbox", true}, {"b", 2}, {"c", 3}},
                 R"({"ids":["c"],"target_id":"b","place":{"before":null}})",
                 "1",
                 {{"c", 1.75, kTop}}},
        MoveCase{"AfterTheLastUpToAnArchivedRow",
                 {{"a", 1}, {"b", 2}, {"c", 3}, {"x", 10, kTop, "dismissed"}},
                 R"({"ids":["a"],"target_id":"c","place":"after"})",
                 "1",
                 {{"a", 6.5, kTop}}},
        MoveCase{"AfterTheLastWithNothingAbove",
                 {{"a", 1}, {"b", 2}, {"c", 3}},
                 R"({"ids":["a"],"target_id":"c","place":"after"})",
                 "1",
                 {{"a", 4, kTop}}},
        MoveCase{"BeforeTheFirstWithNothingBelow",
                 {{"a", 1}, {"b", 2}},
                 R"({"ids":["b"],"target_id":"a","place":"before"})",
                 "1",
                 {{"b", 0, kTop}}},
        MoveCase{"InsideATaskWithoutSubtasksGoesPastEverything",
                 {{"a", 1}, {"b", 2}, {"c", 3}, {"gone", 9, kTop, "filed", true}},
                 R"({"ids":["a"],"target_id":"c","place":"inside"})",
                 "1",
                 {{"a", 10, std::string("c")}}},
        MoveCase{"InsideNothingIsTheEndOfTheTopLevel",
                 {{"a", 1}, {"b", 2, std::string("a")}},
                 R"({"ids":["b"],"place":"inside"})",
                 "1",
                 {{"b", 2, kTop}}},
        MoveCase{"SeveralTasksKeepTheirDisplayOrder",
                 {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}},
                 R"({"ids":["c","a"],"target_id":"d","place":"before"})",
                 "2",
                 {{"a", 2 + 2.0 / 3, kTop}, {"c", 2 + 4.0 / 3, kTop}}},
        MoveCase{"ASubtaskMovesWithItsParentUncounted",
                 {{"a", 1}, {"b", 2, std::string("a")}, {"c", 3}},
                 R"({"ids":["b","a"],"target_id":"c","place":"after"})",
                 "1",
                 {{"a", 4, kTop}, {"b", 2, std::string("a")}}},
        MoveCase{"WhereItAlreadyIsWritesNothing",
                 {{"a", 1}, {"b", 2}, {"c", 3}},
                 R"({"ids":["b"],"target_id":"a","place":"after"})",
                 "0",
                 {{"b", 2, kTop}}},
        MoveCase{"ShownAtTopBecauseItsParentIsArchivedIsNotANoOp",
                 {{"p", 0.5, kTop, "dismissed"}, {"k", 1, std::string("p")}, {"n", 2}},
                 R"({"ids":["k"],"target_id":"n","place":"before"})",
                 "1",
                 {{"k", 1.25, kTop}}},
        MoveCase{"EmptyIdsAnswerZeroWhateverTheTarget",
                 {{"a", 1}},
                 R"({"ids":[],"target_id":"nothing","place":"before"})",
                 "0",
                 {}},
        MoveCase{"BeneathItsOwnSubtask",
                 {{"a", 1}, {"b", 2, std::string("a")}},
                 R"({"ids":["a"],"target_id":"b","place":"inside"})",
                 "invalid: invalid input: a task cannot be moved beneath itself or next to one "
                 "of its own subtasks",
                 {{"a", 1, kTop}}},
        MoveCase{"BeneathItselfThroughTheArchive",
                 {{"a", 1}, {"b", 2, std::string("a"), "dismissed"}, {"c", 3, std::string("b")}},
                 R"({"ids":["a"],"target_id":"c","place":"inside"})",
                 "invalid: invalid input: that place is beneath the task you are moving (part of "
                 "it may be in the Archive)",
                 {{"a", 1, kTop}}},
        MoveCase{"NextToNothing",
                 {{"a", 1}},
                 R"({"ids":["a"],"place":"after"})",
                 "invalid: invalid input: say which task to move next to",
                 {}},
        MoveCase{"NextToATaskOutsideTheInbox",
                 {{"a", 1}, {"x", 2, kTop, "dismissed"}},
                 R"({"ids":["a"],"target_id":"x","place":"after"})",
                 "not_found: not found: the task you are moving next to is no longer in the Inbox",
                 {}},
        MoveCase{"AFiledIdStopsEverything",
                 {{"a", 1}, {"f", 2, kTop, "filed"}, {"c", 3}},
                 R"({"ids":["a","f"],"target_id":"c","place":"after"})",
                 "invalid: invalid input: only a task in the Inbox can be moved",
                 {{"a", 1, kTop}}},
        MoveCase{"RenumbersTheWholeTableWhenTheGapIsTooSmall",
                 {{"t", 0.5, kTop, "inbox", true}, {"a", 1}, {"b", 1.0000005}, {"c", 3}},
                 R"({"ids":["c"],"target_id":"b","place":"before"})",
                 "1",
                 {{"t", 1, kTop}, {"a", 2, kTop}, {"c", 2.5, kTop}, {"b", 3, kTop}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The gap between 1 and 1.0000005 is too small, so the rows are numbered 1, 2, 3 in position order
// before c goes between a and b.
TEST_F(InboxTest, RenumberingWritesOnlyRowsWhosePositionChanges) {
  put_row("a", 1);
  put_row("b", 1.0000005);
  put_row("c", 3);
  ASSERT_EQ(call("capture_move", R"({"mv":{"ids":["c"],"target_id":"b","place":"before"}})").body,
            "1");
  // a and c already hold their numbers; only b is renumbered, then c is moved.
  EXPECT_EQ(scalar("SELECT rev FROM captures WHERE id = 'a'"), 1);
  // Rows start at revision 1, so 2 means that b was written exactly once.
  EXPECT_EQ(scalar("SELECT rev FROM captures WHERE id = 'b'"), 2);
  // put_row adds nothing to the change log itself, so any entry for a would come from the move.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_id = 'a'"), 0);
}

// Both ends are taken over all captures, whatever their state: a deleted, dismissed row holds the
// lowest position and a filed one the highest.
TEST_F(InboxTest, ANewCaptureIsFirstAndASubtaskLastOnTheWholeLine) {
  put_row("old", -7, kTop, "dismissed", true);
  put_row("top", 40, kTop, "filed");
  auto first = value_of("capture_create", R"({"input":{"text":"first"}})");
  // One below the lowest position, -7, although that row is deleted.
  EXPECT_EQ(first["position"].get<double>(), -8);
  const std::string parent = first["id"].get<std::string>();
  auto sub =
      value_of("capture_create", R"({"input":{"text":"sub","parent_id":")" + parent + R"("}})");
  // One above the highest position, 40. Counting from its parent at -8 would have given another
  // number.
  EXPECT_EQ(sub["position"].get<double>(), 41);
  EXPECT_EQ(sub["parent_id"], parent);
}

// With no rows the lowest position counts as 0, and the new capture goes one below it.
TEST_F(InboxTest, TheFirstCaptureOfAnEmptyVaultIsAtMinusOne) {
  auto c = value_of("capture_create", R"({"input":{"text":"x"}})");
  EXPECT_EQ(c["position"].get<double>(), -1);
}

// Rows to lay out and the Inbox count they must give.
struct CountCase {
  const char* name;
  std::vector<Row> rows;
  int64_t count;
};

class InboxCountTest : public InboxTest, public ::testing::WithParamInterface<CountCase> {};

// The reply body is the bare integer as text, hence the comparison with a string.
TEST_P(InboxCountTest, CountsTopsWithOpenWork) {
  for (const Row& r : GetParam().rows)
    put_row(r.id, r.position, r.parent, r.triage, r.deleted, r.done);
  EXPECT_EQ(call("capture_inbox_count").body, std::to_string(GetParam().count));
}

// The count is of top tasks, not of open rows: a top counts once if it or a subtask at any depth
// is open. Three open tasks nested in one another give 1, and a done task with an open subtask
// still gives 1. A task whose parent is dismissed or deleted becomes a top itself, so k under p
// and r under q give 2, while p and q add nothing.
INSTANTIATE_TEST_SUITE_P(
    Counts, InboxCountTest,
    ::testing::Values(CountCase{"Empty", {}, 0},
                      CountCase{"DoneTaskWithAnOpenSubtask",
                                {{"a", 1, kTop, "inbox", false, true}, {"b", 2, std::string("a")}},
                                1},
                      CountCase{"DoneTaskWithOnlyDoneSubtasks",
                                {{"a", 1, kTop, "inbox", false, true},
                                 {"b", 2, std::string("a"), "inbox", false, true}},
                                0},
                      CountCase{"DeepOpenWorkCountsItsTopOnce",
                                {{"a", 1}, {"b", 2, std::string("a")}, {"c", 3, std::string("b")}},
                                1},
                      CountCase{"ParentOutsideTheInboxMakesItsOwnTop",
                                {{"p", 1, kTop, "dismissed"},
                                 {"k", 2, std::string("p")},
                                 {"q", 3, kTop, "inbox", true},
                                 {"r", 4, std::string("q")}},
                                2},
                      CountCase{"ArchivedAndFiledPlayNoPart",
                                {{"x", 1, kTop, "dismissed"}, {"f", 2, kTop, "filed"}},
                                0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::test
