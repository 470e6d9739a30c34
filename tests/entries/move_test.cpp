// Moving thoughts to another context with what hangs on them, and restoring them.
#include <gtest/gtest.h>

#include <map>

#include "services/entries/entry_edit.h"
#include "services/entries/entry_move.h"
#include "services/entries/highlight_service.h"
#include "services/entries/link_service.h"
#include "vault.h"

namespace qm::services {
namespace {

using store::EntityType;
using store::Relation;
using testing::outcome;

// Moves thoughts between two contexts and restores them, checking both the copies and the
// originals. A move creates new entries in the target and stamps the originals with where and when
// they went; a restore clears those stamps and leaves the copies alone. What travels is a group:
// the thought, its answers if it is a question, and what lies beneath them. The tests build such
// groups in the source context, move them, then follow parents, links, highlights and notebooks on
// the copies. Distinct clock values tell one move's stamps from another's.
class MoveTest : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    source = make_context("Source");
    target = make_context("Target");
  }
  // A resolved question with two answers, the second with a thought beneath it.
  struct Group {
    Entry question, first, second, child;
  };
  Group make_group() {
    Group g;
    g.question = add(source, EntryKind::Question, "why?");
    // Answers hang on the question by an "answers" link and have no parent, so a walk over parents
    // alone would miss them.
    auto a = answer_question(store(), g.question.id, "first answer");
    auto b = answer_question(store(), g.question.id, "second answer");
    EXPECT_TRUE(a.ok() && b.ok());
    g.first = *a;
    g.second = *b;
    // Placed under an answer, so a move reaches it only by following the answer link first and the
    // parent second.
    g.child = add(source, EntryKind::Thought, "beneath the second", g.second.id);
    return g;
  }
  std::vector<Entry> live_in(const std::string& context) {
    auto list = list_entries(store(), context);
    EXPECT_TRUE(list.ok());
    return list.ok() ? *list : std::vector<Entry>{};
  }
  // The link runs from the answer to the question, and exactly one live link must exist; a
  // duplicate fails just as a missing one does.
  bool answers(const std::string& from, const std::string& to) {
    return scalar(
               "SELECT COUNT(*) FROM links WHERE from_id = ?1 AND to_id = ?2 AND relation = "
               "'answers' AND deleted_at IS NULL",
               {from, to}) == 1;
  }
  std::string source, target;
};

TEST_F(MoveTest, AQuestionMovesWithItsAnswersAndWhatIsBeneathThem) {
  Group g = make_group();
  std::map<std::string, int64_t> revs;
  // Read back from the store because the copies held in the group may be stale: the question was
  // returned before its answers resolved it.
  for (const Entry* e : {&g.question, &g.first, &g.second, &g.child}) revs[e->id] = read(e->id).rev;
  set_clock(7'000'000);
  auto copy = move_entry(store(), g.question.id, target);
  ASSERT_TRUE(copy.ok()) << copy.error().message();
  EXPECT_EQ(copy->context_id, target);
  EXPECT_EQ(copy->state, EntryState::Open) << "a resolved question arrives open";
  EXPECT_FALSE(copy->parent_id);

  std::vector<Entry> copies = live_in(target);
  ASSERT_EQ(copies.size(), 4u);
  // The copies share one creation time, yet they are expected in the order of the originals, so
  // index i pairs each copy with its text.
  const std::vector<std::string> bodies = {"why?", "first answer", "second answer",
                                           "beneath the second"};
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].body, bodies[i]);
    EXPECT_EQ(copies[i].created_at, 7'000'000);
    EXPECT_FALSE(copies[i].moved_to);
  }
  // Both ends of the answer links must point at copies. A link left pointing at the original
  // question would fail here.
  EXPECT_TRUE(answers(copies[1].id, copies[0].id));
  EXPECT_TRUE(answers(copies[2].id, copies[0].id));
  EXPECT_FALSE(copies[1].parent_id);
  // The parent is translated to the copy of the second answer; keeping the old id would hang the
  // thought under an entry in the other context.
  EXPECT_EQ(copies[3].parent_id, copies[2].id);

  for (const Entry* e : {&g.question, &g.first, &g.second, &g.child}) {
    Entry record = read(e->id);
    EXPECT_EQ(record.moved_to, target) << e->body;
    EXPECT_EQ(record.moved_at, 7'000'000) << e->body;
    // Setting the place and the time of the move together is one revision of each original.
    EXPECT_EQ(record.rev, revs[e->id] + 1) << e->body;
  }
  EXPECT_EQ(read(g.question.id).state, EntryState::Resolved) << "the record keeps its state";
  // An original that carries a stamp cannot be moved again until it is restored, even when named
  // by itself and not through the question.
  EXPECT_EQ(outcome(move_entry(store(), g.first.id, target)),
            "invalid input: this thought was moved to another context; restore it here first");
}

TEST_F(MoveTest, RestoringFromAnyMemberRestoresTheWholeGroup) {
  Group g = make_group();
  for (const Entry* member : {&g.question, &g.first, &g.second, &g.child}) {
    // The next round can move the same question again only because the round before cleared every
    // stamp.
    ASSERT_TRUE(move_entry(store(), g.question.id, target).ok()) << member->body;
    auto top = restore_moved_entry(store(), member->id);
    ASSERT_TRUE(top.ok()) << member->body << ": " << top.error().message();
    // Whichever member is named, the restore answers with the top of the group.
    EXPECT_EQ(top->id, g.question.id) << member->body;
    for (const Entry* e : {&g.question, &g.first, &g.second, &g.child}) {
      Entry now = read(e->id);
      EXPECT_FALSE(now.moved_to) << member->body << " / " << e->body;
      EXPECT_FALSE(now.moved_at) << member->body << " / " << e->body;
    }
  }
  // Four rounds of four entries make 16, which also shows that restoring does not take the copies
  // away.
  EXPECT_EQ(live_in(target).size(), 16u) << "every move made its own copies";
  int64_t before = changes();
  auto again = restore_moved_entry(store(), g.child.id);
  ASSERT_TRUE(again.ok());
  // The child is returned, not the question above it, since there is no move to undo.
  EXPECT_EQ(again->id, g.child.id) << "a thought that is not moved answers itself";
  EXPECT_EQ(changes(), before);
}

TEST_F(MoveTest, ADescendantMovedEarlierStaysBehindWithItsOwnStamp) {
  Entry root = add(source, EntryKind::Thought, "root");
  Entry early = add(source, EntryKind::Thought, "moved earlier", root.id);
  Entry under_early = add(source, EntryKind::Thought, "beneath it", early.id);
  std::string third = make_context("Third");
  // Different times for the two moves make it visible if the second one overwrites the first one's
  // stamp.
  set_clock(2'000'000);
  ASSERT_TRUE(move_entry(store(), early.id, third).ok());
  set_clock(3'000'000);
  ASSERT_TRUE(move_entry(store(), root.id, target).ok());
  // The earlier-moved thought is still stored under the root, but only the root itself is copied.
  EXPECT_EQ(live_in(target).size(), 1u);
  EXPECT_EQ(read(early.id).moved_to, third);
  EXPECT_EQ(read(early.id).moved_at, 2'000'000);
  // This one went along with its parent in the first move, so it carries that time and not the
  // root's.
  EXPECT_EQ(read(under_early.id).moved_at, 2'000'000);
  ASSERT_TRUE(restore_moved_entry(store(), root.id).ok());
  EXPECT_EQ(read(early.id).moved_to, third) << "another move's stamp is not restored";
}

TEST_F(MoveTest, HighlightsNotebooksAndLinksTravelButDeadEndsStayBehind) {
  Entry root = add(source, EntryKind::Thought, "root text");
  Entry child = add(source, EntryKind::Thought, "child", root.id);
  Entry dead = add(source, EntryKind::Thought, "to be deleted");
  Entry outside = add(source, EntryKind::Thought, "stays");
  exec(
      "INSERT INTO refs(id, context_id, kind, locator, created_at, updated_at) VALUES "
      "('live-ref', ?1, 'url', 'https://example.org/a', 1, 1), "
      "('dead-ref', ?1, 'url', 'https://example.org/b', 1, 1)",
      {source});
  // A failed assertion inside the lambda leaves only the lambda, so the test goes on; the streamed
  // ids say which link failed.
  auto link = [&](EntityType ft, const std::string& f, EntityType tt, const std::string& t,
                  Relation r) {
    ASSERT_TRUE(add_link(store(), {ft, f, tt, t, r, "note"}).ok()) << f << " " << t;
  };
  link(EntityType::Entry, root.id, EntityType::Entry, child.id, Relation::Related);
  link(EntityType::Entry, root.id, EntityType::Ref, "live-ref", Relation::Cites);
  link(EntityType::Entry, root.id, EntityType::Entry, dead.id, Relation::Related);
  link(EntityType::Entry, child.id, EntityType::Ref, "dead-ref", Relation::Cites);
  link(EntityType::Entry, outside.id, EntityType::Entry, root.id, Relation::Related);
  link(EntityType::Entry, root.id, EntityType::Entry, outside.id, Relation::Supersedes);
  // The ends die only after the links are made, since adding a link to a dead end is refused. The
  // reference is marked deleted directly in its table.
  ASSERT_TRUE(delete_entry(store(), dead.id).ok());
  exec("UPDATE refs SET deleted_at = 9 WHERE id = 'dead-ref'");
  // In "root text" the units 5-9 are "text", the quoted text looked for on the copy.
  ASSERT_TRUE(add_highlight(store(), root.id, 5, 9, "violet").ok());
  std::string nb = notebook_for(root.id);

  auto copy = move_entry(store(), root.id, target);
  ASSERT_TRUE(copy.ok()) << "a link to a dead end must not stop the move: "
                         << copy.error().message();
  std::vector<Entry> copies = live_in(target);
  ASSERT_EQ(copies.size(), 2u);
  const std::string& root_copy = copies[0].id;
  const std::string& child_copy = copies[1].id;
  auto has = [&](const std::string& from, const std::string& to, const char* relation) {
    return scalar(
        "SELECT COUNT(*) FROM links WHERE from_id = ?1 AND to_id = ?2 AND relation = "
        "?3 AND deleted_at IS NULL",
        {from, to, std::string(relation)});
  };
  // Both ends of this link are in the group, so handling links entry by entry meets it twice; it
  // must still give one link between the copies.
  EXPECT_EQ(has(root_copy, child_copy, "related"), 1) << "made once inside the group";
  EXPECT_EQ(has(root_copy, "live-ref", "cites"), 1);
  // An incoming link is carried too: the thought outside stays where it is and gains a link to the
  // copy.
  EXPECT_EQ(has(outside.id, root_copy, "related"), 1);
  EXPECT_EQ(has(root_copy, outside.id, "supersedes"), 0) << "other relations are not carried";
  // The count takes in removed rows as well, so the only link the child's copy ever had is the one
  // from the root's copy; the dead reference left no trace.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM links WHERE from_id = ?1 OR to_id = ?1", {child_copy}), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM links WHERE to_id = ?1", {dead.id}), 1)
      << "the dead end keeps only its original link";
  EXPECT_EQ(*text("SELECT note FROM links WHERE from_id = ?1 AND to_id = 'live-ref'", {root_copy}),
            "note");

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM highlights WHERE entry_id = ?1 AND start_offset = 5 AND "
                   "end_offset = 9 AND color = 'violet' AND resolved = 1 AND quoted_text = 'text'",
                   {root_copy}),
            1);
  // The notebook is not copied. The same one now lists the copy as well.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_thought_links WHERE exploration_id = ?1 AND "
                   "thought_id = ?2 AND deleted_at IS NULL",
                   {nb, root_copy}),
            1);
}

TEST_F(MoveTest, TheTargetAndTheThoughtAreChecked) {
  Entry e = add(source, EntryKind::Action, "act");
  std::string archived = make_context("Archived");
  archive(archived);
  struct Case {
    std::string id;
    std::string to;
    std::string expected;
  };
  const Case cases[] = {
      {"nope", target, "not found: entry nope"},
      {e.id, "nowhere", "not found: context nowhere"},
      {e.id, archived, "invalid input: this context is in the Archive. Restore it first"},
  };
  for (const Case& c : cases) {
    int64_t before = changes();
    EXPECT_EQ(outcome(move_entry(store(), c.id, c.to)), c.expected);
    EXPECT_EQ(changes(), before);
  }
  int64_t before = changes();
  // Moving into its own context succeeds and returns the thought itself, not a copy.
  auto same = move_entry(store(), e.id, source);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->id, e.id);
  EXPECT_EQ(changes(), before) << "a move into its own context writes nothing";

  // The Archive bars a context as a target, as the case above shows, but not as a source.
  archive(source);
  auto out_of_archive = move_entry(store(), e.id, target);
  EXPECT_TRUE(out_of_archive.ok()) << outcome(out_of_archive);
}

}  // namespace
}  // namespace qm::services
