// Notes: the revision history that holds back one writer's typing, the renumbering of sibling
// lists by moves and deletions, and the bounded walk up the tree.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "notebooks/notebook_fixture.h"

namespace qm::services::testing {
namespace {

using store::ActorKind;

// Runs note saves, additions, moves and deletions through the service calls, then reads the rows
// back to check text, positions and stored revisions. Two counts are kept apart throughout: a
// note's rev, which rises when its row is written, and its rows in the revision history, which
// typing saves may not add to. Several tests take changes() before an action and compare it
// afterwards, to show how many rows were written. NoteMoveTest adds a small tree of notes for the
// tests about order and nesting.
class NoteTest : public NotebookTest {};

TEST_F(NoteTest, TypingSavesOfOneWriterAreHeldBackForTwoMinutes) {
  struct Writer {
    ActorKind kind;
    std::string identity;
  };
  struct Case {
    const char* name;
    Writer first;
    Writer second;
    int64_t after_ms;
    bool settle;
    int64_t revisions;
  };
  const Writer user{ActorKind::User, ""};
  // Creation stores revision one at 1'000'000. A save by the same writer 119'999 ms later adds
  // none, while one at 120'000 ms does, so the window excludes its end. A clock that went back
  // counts as inside it. A writer is kind and identity together: a change in either adds a
  // revision at once, and so does settling.
  const std::vector<Case> cases = {
      {"just inside the window", user, user, 119'999, false, 1},
      {"at the window's end", user, user, 120'000, false, 2},
      {"a clock that went back", user, user, -5'000, false, 1},
      {"a settling save", user, user, 0, true, 2},
      {"another kind", user, {ActorKind::Assistant, ""}, 0, false, 2},
      {"another identity", {ActorKind::Agent, "a"}, {ActorKind::Agent, "b"}, 0, false, 2},
      {"same kind and identity", {ActorKind::Agent, "a"}, {ActorKind::Agent, "a"}, 5, false, 1},
      {"same identity, other kind",
       {ActorKind::Agent, "a"},
       {ActorKind::Integration, "a"},
       0,
       false,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_clock(1'000'000);
    store::Store first = as(c.first.kind, c.first.identity);
    auto nb = create_notebook(first, std::nullopt);
    ASSERT_TRUE(nb.ok());
    const std::string id = first_note(nb.value());
    ASSERT_EQ(note_revisions(id), 1);
    set_clock(1'000'000 + c.after_ms);
    store::Store second = as(c.second.kind, c.second.identity);
    auto saved = save_note(second, id, NotePatch{std::nullopt, "typed", std::nullopt}, c.settle);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->body, "typed");
    // rev rises from 1 to 2 in every case, whether or not the save also added a row to the
    // history.
    EXPECT_EQ(saved->rev, 2);
    EXPECT_EQ(note_revisions(id), c.revisions);
  }
}

TEST_F(NoteTest, ASettlingSaveKeepsTheTextThatTypingHeldBack) {
  const std::string id = first_note(notebook());
  ASSERT_TRUE(save_note(*store_, id, {"Plan", "draft one", std::nullopt}, false).ok());
  set_clock(1'000'500);
  ASSERT_TRUE(save_note(*store_, id, {std::nullopt, "draft two", std::nullopt}, false).ok());
  EXPECT_EQ(note_revisions(id), 1);

  const int64_t before = changes();
  // An empty patch that does not settle leaves the row, its rev and the history as they were.
  auto same = save_note(*store_, id, {}, false);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->rev, 3);
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(note_revisions(id), 1);

  // Settling copies the current text into the history under the rev it already has, 3. The note's
  // own row is not written, so neither rev nor changes() moves.
  auto settled = save_note(*store_, id, {}, true);
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled->rev, 3);
  EXPECT_EQ(changes(), before) << "a settling save without new text changes no row";
  EXPECT_EQ(note_revisions(id), 2);
  EXPECT_EQ(text("SELECT title || '|' || body || '|' || rev FROM exploration_note_revisions "
                 "WHERE note_id = ?1 ORDER BY rowid DESC LIMIT 1",
                 {id}),
            "Plan|draft two|3");
  ASSERT_TRUE(save_note(*store_, id, {}, true).ok());
  EXPECT_EQ(note_revisions(id), 2) << "the newest revision already holds the text";

  // Typing back to the newest revision's text adds nothing, however late.
  set_clock(1'000'600);
  ASSERT_TRUE(save_note(*store_, id, {std::nullopt, "draft three", std::nullopt}, false).ok());
  set_clock(9'000'000);
  // This save comes long after the two minutes, but its text equals the newest revision, so only
  // rev rises: 4 for "draft three", 5 here.
  auto back = save_note(*store_, id, {std::nullopt, "draft two", std::nullopt}, false);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->rev, 5);
  EXPECT_EQ(note_revisions(id), 2);
}

TEST_F(NoteTest, SavesCheckTheRevisionAndTheNotebook) {
  const std::string nb = notebook();
  const std::string id = first_note(nb);
  // The patch's third field is the rev the caller last saw. If given, it must equal the stored
  // one; if left out, as in the next call, no such check is made.
  EXPECT_EQ(outcome(save_note(*store_, id, {"t", std::nullopt, 7}, false)),
            "conflict: note changed (have rev 7, stored rev 1)");
  EXPECT_EQ(outcome(save_note(*store_, "nope", {"t", std::nullopt, std::nullopt}, false)),
            "not found: note nope");
  auto saved = save_note(*store_, id, {"Kept", std::nullopt, 1}, false);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->body, "");
  ASSERT_TRUE(delete_notebook(*store_, nb).ok());
  EXPECT_EQ(outcome(get_note(db(), id)), "ok") << "a note of a deleted notebook can be read";
  const std::string deleted =
      "invalid input: this notebook was deleted: restore it from Recently deleted";
  EXPECT_EQ(outcome(save_note(*store_, id, {"x", std::nullopt, std::nullopt}, true)), deleted);
  EXPECT_EQ(outcome(move_note(*store_, id, std::nullopt, 0)), deleted);
  EXPECT_EQ(outcome(delete_note(*store_, id)), deleted);
  EXPECT_EQ(outcome(add_note(*store_, nb, std::nullopt, "n")), deleted);
}

TEST_F(NoteTest, NewNotesGoAfterTheLastLiveSibling) {
  const std::string nb = notebook();
  exec("UPDATE exploration_notes SET title = 'first' WHERE exploration_id = ?1", {nb});
  note(nb, "  a  ");
  Note b = note(nb, "b");
  note(nb, "c");
  ASSERT_TRUE(delete_note(*store_, b.id).ok());
  // The new position is the last live one plus one, not the number of siblings. With b gone, three
  // siblings are left at 0, 1 and 3, so d gets 4; counting them would give 3, which c already
  // holds.
  note(nb, "d");
  note(nb, " \t ");
  EXPECT_EQ(places(nb), (std::vector<std::string>{"first@0", "a@1", "c@3", "d@4", "@5"}));
  Note child = note(nb, "under a", text("SELECT id FROM exploration_notes WHERE title = 'a'"));
  EXPECT_EQ(child.position, 0);

  const std::string other = notebook();
  // b belongs to another notebook and is also deleted. The answer is "not found", so deletion is
  // noticed before the notebooks are compared.
  EXPECT_EQ(outcome(add_note(*store_, other, b.id, "x")), "not found: note " + b.id);
  EXPECT_EQ(outcome(add_note(*store_, other, child.id, "x")),
            "invalid input: a note stays in its own notebook");
  EXPECT_EQ(outcome(add_note(*store_, "nope", std::nullopt, "x")), "not found: notebook nope");
}

class NoteMoveTest : public NotebookTest {
 protected:
  // Top level A, B, C; D and E under A.
  void SetUp() override {
    NotebookTest::SetUp();
    if (HasFatalFailure()) return;
    tree();
  }
  // Each call makes a new notebook and points all the id fields at it, so ids read before the call
  // belong to an older tree.
  void tree() {
    nb_ = notebook();
    // This must run before the other notes are added, because it renames every note of the
    // notebook.
    exec("UPDATE exploration_notes SET title = 'A' WHERE exploration_id = ?1", {nb_});
    a_ = first_note(nb_);
    b_ = note(nb_, "B").id;
    c_ = note(nb_, "C").id;
    d_ = note(nb_, "D", a_).id;
    e_ = note(nb_, "E", a_).id;
  }
  std::string nb_, a_, b_, c_, d_, e_;
};

TEST_F(NoteMoveTest, IndexesAreClampedAndCountedWithoutTheMovedNote) {
  struct Case {
    const char* name;
    std::string note;
    std::optional<std::string> parent;
    int64_t index;
    std::vector<std::string> top;
    std::vector<std::string> under_a;
  };
  // The index counts places in the target list once the moved note is taken out: A to index 1
  // leaves B, C and goes between them. -5 becomes 0 and 99 becomes the end. The target list is
  // renumbered, but the list left behind keeps its gap, so C stays at 2 when B moves under A.
  const std::vector<Case> cases = {
      {"before the first", "C", std::nullopt, -5, {"C@0", "A@1", "B@2"}, {"D@0", "E@1"}},
      {"past the end", "A", std::nullopt, 99, {"B@0", "C@1", "A@2"}, {"D@0", "E@1"}},
      {"within the list", "A", std::nullopt, 1, {"B@0", "A@1", "C@2"}, {"D@0", "E@1"}},
      {"inside, first", "C", "A", 0, {"A@0", "B@1"}, {"C@0", "D@1", "E@2"}},
      {"inside, after", "B", "A", 1, {"A@0", "C@2"}, {"D@0", "B@1", "E@2"}},
      {"out to the top", "E", std::nullopt, 0, {"E@0", "A@1", "B@2", "C@3"}, {"D@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A move changes the tree, so each case gets a fresh one, and the id map has to be built after
    // it.
    tree();
    const std::map<std::string, std::string> ids = {
        {"A", a_}, {"B", b_}, {"C", c_}, {"D", d_}, {"E", e_}};
    std::optional<std::string> parent;
    if (c.parent) parent = ids.at(*c.parent);
    auto moved = move_note(*store_, ids.at(c.note), parent, c.index);
    ASSERT_TRUE(moved.ok()) << moved.error().message();
    EXPECT_EQ(moved->size(), 5u) << "the answer lists every note of the notebook";
    EXPECT_EQ(places(nb_), c.top);
    EXPECT_EQ(places(nb_, a_), c.under_a);
  }
}

TEST_F(NoteMoveTest, OnlyNotesWhosePlaceChangesAreWritten) {
  const int64_t before = changes();
  // C and B swap places and both are written. A stays at 0, so its rev stays 1.
  ASSERT_TRUE(move_note(*store_, c_, std::nullopt, 1).ok());
  EXPECT_EQ(places(nb_), (std::vector<std::string>{"A@0", "C@1", "B@2"}));
  EXPECT_EQ(changes(), before + 2);
  EXPECT_EQ(scalar("SELECT rev FROM exploration_notes WHERE id = ?1", {a_}), 1);
  EXPECT_EQ(scalar("SELECT rev FROM exploration_notes WHERE id = ?1", {b_}), 2);
  ASSERT_TRUE(move_note(*store_, c_, std::nullopt, 1).ok());
  EXPECT_EQ(changes(), before + 2) << "a move to where the note is writes nothing";
}

TEST_F(NoteMoveTest, RefusedMovesChangeNothing) {
  const std::string other = notebook();
  const std::string foreign = first_note(other);
  struct Case {
    std::string note;
    std::optional<std::string> parent;
    std::string error;
  };
  const std::vector<Case> cases = {
      {a_, a_, "invalid input: a note cannot be moved inside itself"},
      {a_, d_, "invalid input: a note cannot be moved inside itself"},
      {a_, foreign, "invalid input: a note stays in its own notebook"},
      {a_, "gone", "not found: note gone"},
      {"gone", std::nullopt, "not found: note gone"},
  };
  // Counted after the second notebook is made, so that its rows do not hide a write by a refused
  // move.
  const int64_t before = changes();
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(move_note(*store_, c.note, c.parent, 0)), c.error);
  }
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(places(nb_), (std::vector<std::string>{"A@0", "B@1", "C@2"}));
}

// A move walks up from the new parent to see whether it would land inside itself. The chain has no
// real loop, but starting at k10001 the walk meets 10001 notes and is refused, while k10000 stays
// within the limit. The first move changes nothing, so the second can use the same note.
TEST_F(NoteMoveTest, TheWalkUpTheTreeIsBounded) {
  // A chain of notes, each under the one before: 10000 deep is walked, one more is a loop.
  exec(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 10001) "
      "INSERT INTO exploration_notes(id, exploration_id, parent_id, position, created_at, "
      "updated_at) SELECT 'k' || i, ?1, CASE WHEN i = 1 THEN NULL ELSE 'k' || (i - 1) END, 0, 1, "
      "1 FROM k",
      {nb_});
  EXPECT_EQ(outcome(move_note(*store_, b_, "k10001", 0)),
            "invalid input: the notes of this notebook are nested in a loop");
  EXPECT_EQ(outcome(move_note(*store_, b_, "k10000", 0)), "ok");
}

TEST_F(NoteMoveTest, DeletedNotesHandTheirPlaceToTheirChildren) {
  note(nb_, "F", d_);
  const int64_t before = changes();
  set_clock(1'000'100);
  ASSERT_TRUE(save_note(*store_, a_, {std::nullopt, "last words", std::nullopt}, false).ok());
  const int64_t revisions_before = note_revisions(a_);
  // D and E take A's place at 0 and 1, which pushes B from 1 to 2 and C from 2 to 3. F stays under
  // D, as only direct children change parent. The deletion also stores the held-back text as a
  // revision.
  ASSERT_TRUE(delete_note(*store_, a_).ok());
  EXPECT_EQ(places(nb_), (std::vector<std::string>{"D@0", "E@1", "B@2", "C@3"}));
  EXPECT_EQ(places(nb_, d_), (std::vector<std::string>{"F@0"}));
  EXPECT_EQ(note_revisions(a_), revisions_before + 1) << "the typing save was held back";
  EXPECT_EQ(text("SELECT body FROM exploration_note_revisions WHERE note_id = ?1 "
                 "ORDER BY rowid DESC LIMIT 1",
                 {a_}),
            "last words");
  // The save, D, E, B and C moved, and A's own deletion.
  EXPECT_EQ(changes(), before + 6);
  // A was created at rev 1 and saved at rev 2, so its deletion is logged as rev 3.
  EXPECT_EQ(text("SELECT op || ' ' || rev FROM change_log WHERE entity_id = ?1 "
                 "ORDER BY seq DESC LIMIT 1",
                 {a_}),
            "delete 3");
  EXPECT_EQ(scalar("SELECT position FROM exploration_notes WHERE id = ?1", {a_}), 0)
      << "the deleted row keeps its place for a restore";

  // Without children nothing else moves, and the gap stays.
  const int64_t at = changes();
  ASSERT_TRUE(delete_note(*store_, e_).ok());
  EXPECT_EQ(places(nb_), (std::vector<std::string>{"D@0", "B@2", "C@3"}));
  EXPECT_EQ(changes(), at + 1);
}

}  // namespace
}  // namespace qm::services::testing
