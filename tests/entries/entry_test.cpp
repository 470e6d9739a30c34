// Adding thoughts, editing them, their states and marks, answers and deletion.
#include <gtest/gtest.h>

#include <functional>

#include "services/entries/entry_edit.h"
#include "services/entries/entry_service.h"
#include "services/entries/link_service.h"
#include "vault.h"

namespace qm::services {
namespace {

using testing::outcome;
using K = EntryKind;
using S = EntryState;

// Tests call the services directly on one context per test and read the stored row back. The clock
// is moved around a single call and then put back to 1,000,000, so a time in a row tells which
// call wrote it.
class EntryTest : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ctx = make_context("Work");
  }
  // A thought of the kind brought to the state (and marks) directly, as stored data.
  Entry stored(K kind, S state = S::Open, bool in_progress = false, bool considered = false) {
    // The thought is added through the service and then changed with SQL, so marks and states need
    // not pass the rules that the services apply. The UPDATE sets neither rev nor updated_at
    // itself.
    Entry e = add(ctx, kind, "text");
    // resolved_at is 7 for a state other than open, a value no clock setting in these tests
    // produces, so a test can tell a kept time from a newly written one.
    exec(
        "UPDATE entries SET state = ?2, in_progress = ?3, considered = ?4, resolved_at = "
        "CASE WHEN ?2 = 'open' THEN NULL ELSE 7 END WHERE id = ?1",
        {e.id, store::code_param(state), store::sql_bool(in_progress),
         store::sql_bool(considered)});
    // Read again because the entry returned by add does not have the state and marks written
    // since.
    return read(e.id);
  }
  std::string ctx;
};

TEST_F(EntryTest, AddRefusesBadInputAndWritesNothing) {
  std::string archived = make_context("Old");
  Entry parent = add(ctx, K::Question, "parent");
  std::string other = make_context("Other");
  Entry elsewhere = add(other, K::Thought, "elsewhere");
  Entry gone = add(ctx, K::Thought, "gone");
  ASSERT_TRUE(delete_entry(store(), gone.id).ok());
  // Sets moved_to by SQL, which leaves a thought that is not deleted but counts as being
  // elsewhere.
  Entry moved = add(ctx, K::Thought, "moved");
  exec("UPDATE entries SET moved_to = ?2, moved_at = 3 WHERE id = ?1", {moved.id, other});
  // The context is archived only now; the row that uses it also names a deleted parent, so two
  // refusals compete and the Archive must win.
  archive(archived);

  struct Case {
    std::string context;
    std::string body;
    std::optional<std::string> parent;
    std::string expected;
  };
  // The first three rows are blank in different ways: ASCII white space, a no-break space and an
  // ideographic space. The parent rows then cover a deleted parent, one in another context and one
  // that was moved away.
  const Case cases[] = {
      {ctx, " \t\n ", std::nullopt, "invalid input: an entry needs some text"},
      {ctx, "\xC2\xA0", std::nullopt, "invalid input: an entry needs some text"},
      {ctx, "\xE3\x80\x80", std::nullopt, "invalid input: an entry needs some text"},
      {"nope", "x", std::nullopt, "not found: context nope"},
      // The Archive is checked before the parent.
      {archived, "x", gone.id, "invalid input: this context is in the Archive. Restore it first"},
      {ctx, "x", gone.id, "not found: the thought you are adding beneath no longer exists"},
      {ctx, "x", elsewhere.id,
       "invalid input: a thought can only be added beneath a thought in the same context"},
      {ctx, "x", moved.id,
       "invalid input: the thought you are adding beneath was moved to another context; restore "
       "it here first"},
  };
  for (const Case& c : cases) {
    // The counter is read right before the call, so an equal value afterwards shows that the
    // refusal wrote nothing, not even a part that was undone in the result.
    int64_t before = changes();
    auto r = add_entry(store(), NewEntry{c.context, K::Thought, c.body, std::nullopt, c.parent});
    EXPECT_EQ(outcome(r), c.expected) << c.body;
    EXPECT_EQ(changes(), before) << c.expected;
  }

  // The positive case: white space around a word is stored as typed, so trimming serves only to
  // decide whether the body is blank.
  Entry spaced = add(ctx, K::Fact, "  word  ", parent.id);
  EXPECT_EQ(spaced.body, "  word  ");
  EXPECT_EQ(spaced.parent_id, parent.id);
  EXPECT_EQ(spaced.state, S::Open);
  EXPECT_EQ(spaced.rev, 1);
  EXPECT_EQ(spaced.created_at, spaced.updated_at);
  EXPECT_FALSE(spaced.resolved_at);
  // Adding a thought writes its first revision along with the row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM revisions WHERE entity_id = ?1", {spaced.id}), 1);
}

// An edit whose values equal the stored ones must succeed and still leave no trace: no change, no
// revision, no new time on the context and no higher rev.
TEST_F(EntryTest, EditsThatChangeNoFieldWriteNothing) {
  // Each of these is stored in the very state or with the mark that a row below sets again.
  Entry question = stored(K::Question, S::Open, true);
  Entry action = stored(K::Action, S::Resolved);
  Entry plain = stored(K::Observation, S::Dropped, false, true);
  Entry fact = stored(K::Fact);
  struct Case {
    const char* name;
    std::function<CoreResult<Entry>()> run;
  };
  // In the patch, the first place is the body, the third the kind and the fourth the expected rev.
  // An expected rev alone is a check and not a change. Clearing in progress is accepted on a
  // resolved action and on a fact, although setting it there would be refused.
  const Case cases[] = {
      {"same body",
       [&] {
         return update_entry(store(), plain.id, {plain.body, {}, {}, {}});
       }},
      {"only the expected rev",
       [&] {
         return update_entry(store(), question.id, {{}, {}, {}, question.rev});
       }},
      {"same kind",
       [&] {
         return update_entry(store(), action.id, {{}, {}, K::Action, {}});
       }},
      {"same state", [&] { return set_entry_state(store(), action.id, S::Resolved, {}); }},
      {"mark already set", [&] { return set_entry_in_progress(store(), question.id, true); }},
      {"clearing a clear mark", [&] { return set_entry_in_progress(store(), action.id, false); }},
      {"clearing in progress on a fact",
       [&] { return set_entry_in_progress(store(), fact.id, false); }},
      {"considered again", [&] { return set_entry_considered(store(), plain.id, true); }},
  };
  for (const Case& c : cases) {
    int64_t before_changes = changes();
    int64_t before_revisions = revisions();
    // The context is watched too, because a real edit of a thought may also stamp the context it
    // is in.
    int64_t touched = scalar("SELECT updated_at FROM contexts WHERE id = ?1", {ctx});
    // Moved far ahead for this one call, so that a write stamped with the clock would show as a
    // changed time.
    set_clock(5'000'000);
    auto r = c.run();
    set_clock(1'000'000);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(changes(), before_changes) << c.name;
    EXPECT_EQ(revisions(), before_revisions) << c.name;
    EXPECT_EQ(scalar("SELECT updated_at FROM contexts WHERE id = ?1", {ctx}), touched) << c.name;
    // The returned entry must agree with the stored row; a rev raised only in the reply would make
    // the caller's next edit fail as a conflict.
    EXPECT_EQ(r->rev, read(r->id).rev) << c.name;
  }
}

// A change of kind can leave a thought with a state or mark that the new kind does not allow. The
// write puts that right in the same step instead of refusing the change.
TEST_F(EntryTest, AWriteNormalisesMarksAndAKindChangeResetsAStateItCannotHold) {
  struct Case {
    const char* name;
    K kind;
    S state;
    bool in_progress;
    bool considered;
    EntryPatch patch;
    K kind_after;
    S state_after;
    bool in_progress_after;
    bool considered_after;
    // For rows that are open before and after, true means only that resolved_at is empty both
    // times.
    bool resolved_at_kept;
  };
  // A state survives if the new kind can hold it: resolved fits questions and actions, superseded
  // fits decisions, dropped fits them all. Otherwise the thought becomes open and resolved_at is
  // cleared. The in-progress mark is lost from action to question, even though an open question
  // may carry one, while considered survives from thought to observation but not to decision.
  const Case cases[] = {
      {"resolved question to thought",
       K::Question,
       S::Resolved,
       false,
       false,
       {{}, {}, K::Thought, {}},
       K::Thought,
       S::Open,
       false,
       false,
       false},
      {"resolved question to action keeps resolved",
       K::Question,
       S::Resolved,
       false,
       false,
       {{}, {}, K::Action, {}},
       K::Action,
       S::Resolved,
       false,
       false,
       true},
      {"superseded decision to action",
       K::Decision,
       S::Superseded,
       false,
       false,
       {{}, {}, K::Action, {}},
       K::Action,
       S::Open,
       false,
       false,
       false},
      {"dropped thought stays dropped",
       K::Thought,
       S::Dropped,
       false,
       false,
       {{}, {}, K::Insight, {}},
       K::Insight,
       S::Dropped,
       false,
       false,
       true},
      {"in-progress action to question loses the mark",
       K::Action,
       S::Open,
       true,
       false,
       {{}, {}, K::Question, {}},
       K::Question,
       S::Open,
       false,
       false,
       true},
      {"considered thought to decision loses the mark",
       K::Thought,
       S::Open,
       false,
       true,
       {{}, {}, K::Decision, {}},
       K::Decision,
       S::Open,
       false,
       false,
       true},
      {"considered thought to observation keeps it",
       K::Thought,
       S::Open,
       false,
       true,
       {{}, {}, K::Observation, {}},
       K::Observation,
       S::Open,
       false,
       true,
       true},
      {"body edit keeps an in-progress mark",
       K::Action,
       S::Open,
       true,
       false,
       {"new words", {}, {}, {}},
       K::Action,
       S::Open,
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    Entry e = stored(c.kind, c.state, c.in_progress, c.considered);
    // Differs from the time of creation, so updated_at below proves that this call wrote the row.
    set_clock(2'000'000);
    auto r = update_entry(store(), e.id, c.patch);
    set_clock(1'000'000);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    Entry now = read(e.id);
    EXPECT_EQ(now.kind, c.kind_after) << c.name;
    EXPECT_EQ(now.state, c.state_after) << c.name;
    EXPECT_EQ(now.in_progress, c.in_progress_after) << c.name;
    EXPECT_EQ(now.considered, c.considered_after) << c.name;
    // Kind, state and marks are corrected in one write, so rev rises by one and not once per
    // corrected field.
    EXPECT_EQ(now.rev, e.rev + 1) << c.name;
    EXPECT_EQ(now.updated_at, 2'000'000) << c.name;
    if (c.resolved_at_kept) {
      // A kept time is the 7 written by stored(), not the 2,000,000 of this edit: a change of kind
      // does not resolve the thought anew.
      EXPECT_EQ(now.resolved_at, e.resolved_at) << c.name;
    } else {
      EXPECT_FALSE(now.resolved_at) << c.name;
    }
  }
}

// Tries 7 kinds with 4 states. Of the 28 pairs 17 are allowed: open and dropped for the seven
// kinds, resolved for two and superseded for one. The other 11 must be refused with a message
// naming both the kind and the state.
TEST_F(EntryTest, StatesFollowTheKindMatrix) {
  const K kinds[] = {K::Thought, K::Observation, K::Question, K::Decision,
                     K::Insight, K::Action,      K::Fact};
  const S states[] = {S::Resolved, S::Dropped, S::Superseded, S::Open};
  for (K kind : kinds) {
    for (S state : states) {
      // A new thought for each pair, so it starts open at rev 1 and no earlier state can affect
      // the result.
      Entry e = add(ctx, kind, "x");
      set_clock(3'000'000);
      auto r = set_entry_state(store(), e.id, state, std::nullopt);
      set_clock(1'000'000);
      // The rule is written out here independently of the service, so a new kind or state needs a
      // decision in both places.
      bool allowed = state == S::Open || state == S::Dropped ||
                     (state == S::Resolved && (kind == K::Question || kind == K::Action)) ||
                     (state == S::Superseded && kind == K::Decision);
      std::string label =
          std::string(store::code_of(kind)) + "/" + std::string(store::code_of(state));
      if (!allowed) {
        EXPECT_EQ(outcome(r), "invalid input: a " + std::string(store::code_of(kind)) +
                                  " cannot be " + std::string(store::code_of(state)))
            << label;
        // A refused result holds no entry, so the checks below must not look into it.
        continue;
      }
      ASSERT_TRUE(r.ok()) << label << ": " << r.error().message();
      EXPECT_EQ(r->state, state) << label;
      // The thought was already open, so this pair is a change of nothing: it succeeds and rev
      // stays at 1.
      if (state == S::Open) {
        EXPECT_FALSE(r->resolved_at) << label;
        EXPECT_EQ(r->rev, 1) << label << ": open on open writes nothing";
      } else {
        EXPECT_EQ(r->resolved_at, 3'000'000) << label;
        // Opening the thought again must take back the time that resolving or dropping it had set.
        auto back = set_entry_state(store(), e.id, S::Open, std::nullopt);
        ASSERT_TRUE(back.ok());
        EXPECT_FALSE(back->resolved_at) << label;
      }
    }
  }
}

// An answer is a thought of its own that a link ties to the question; it is not a child of it.
// Answering therefore touches up to three things (the new thought, the link and the question's
// state), and a refusal must leave none of them behind.
TEST_F(EntryTest, AnswersAndMarksFollowTheirRules) {
  // Starts in progress, because resolving the question has to clear that mark as well.
  Entry question = stored(K::Question, S::Open, true);
  auto answer = answer_question(store(), question.id, "because");
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->kind, K::Thought);
  EXPECT_EQ(answer->rationale, "");
  EXPECT_FALSE(answer->parent_id);
  Entry q = read(question.id);
  EXPECT_EQ(q.state, S::Resolved);
  EXPECT_FALSE(q.in_progress);
  // The link runs from the answer to the question, so swapping the two ids would count 0.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM links WHERE from_id = ?1 AND to_id = ?2 AND relation = "
                   "'answers' AND deleted_at IS NULL",
                   {answer->id, question.id}),
            1);

  // An answer on a question already resolved writes the answer and leaves the question alone.
  auto again = set_entry_state(store(), question.id, S::Resolved, Answer{K::Fact, "more"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->rev, q.rev);
  // Counts links to the question whatever their relation: the one from the first answer and the
  // one from this.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM links WHERE to_id = ?1", {question.id}), 2);

  Entry action = add(ctx, K::Action, "do");
  Entry plain = add(ctx, K::Observation, "saw");
  Entry moved = add(ctx, K::Question, "away?");
  // It points at the thought's own context, which is enough here: the refusals below depend on
  // moved_to being set.
  exec("UPDATE entries SET moved_to = ?1, moved_at = 3 WHERE id = ?2", {ctx, moved.id});
  std::string archived = make_context("Old");
  // Added before its context is archived, because adding to an archived context is refused.
  Entry old_question = add(archived, K::Question, "old?");
  archive(archived);
  Entry open_question = add(ctx, K::Question, "q");
  Entry done = stored(K::Action, S::Resolved);
  struct Case {
    const char* name;
    std::function<CoreResult<Entry>()> run;
    std::string expected;
  };
  // The row with rev 9 breaks two rules at once, a stale rev and a blank body, and the conflict is
  // the one reported. The moved thought refuses a new state and a new kind; its body is tried
  // separately below.
  const Case cases[] = {
      {"answer on an action",
       [&] {
         return set_entry_state(store(), action.id, S::Resolved, Answer{K::Thought, "x"});
       },
       "invalid input: only resolving a question can carry an answer"},
      {"answering a thought", [&] { return answer_question(store(), plain.id, "x"); },
       "invalid input: only a question can be answered"},
      {"blank answer", [&] { return answer_question(store(), open_question.id, " "); },
       "invalid input: an entry needs some text"},
      {"answer in the Archive", [&] { return answer_question(store(), old_question.id, "x"); },
       "invalid input: this context is in the Archive. Restore it first"},
      {"in progress on a resolved action",
       [&] { return set_entry_in_progress(store(), done.id, true); },
       "invalid input: only an action or question that is still open can be in progress"},
      {"considered on a question", [&] { return set_entry_considered(store(), action.id, true); },
       "invalid input: only a plain thought can be marked addressed"},
      {"state of a moved thought",
       [&] { return set_entry_state(store(), moved.id, S::Dropped, {}); },
       "invalid input: this thought was moved to another context; restore it here first"},
      {"kind of a moved thought",
       [&] {
         return update_entry(store(), moved.id, {{}, {}, K::Fact, {}});
       },
       "invalid input: this thought was moved to another context; restore it here first"},
      {"stale rev before a blank body",
       [&] {
         return update_entry(store(), plain.id, {" ", {}, {}, 9});
       },
       "conflict: thought changed (have rev 9, stored rev 1)"},
      {"missing thought", [&] { return set_entry_considered(store(), "nope", false); },
       "not found: entry nope"},
  };
  for (const Case& c : cases) {
    // Read anew for each row, so a write is blamed on the row that made it.
    int64_t before = changes();
    EXPECT_EQ(outcome(c.run()), c.expected) << c.name;
    EXPECT_EQ(changes(), before) << c.name;
  }
  // Resolving an action is allowed by itself, so the refusal came from the answer; the state must
  // not have been left at resolved.
  EXPECT_EQ(read(action.id).state, S::Open) << "the refused answer rolled the state back";
  // The same question refused an answer above, since that would add a thought to an archived
  // context. A bare change of state adds none and is accepted.
  EXPECT_TRUE(set_entry_state(store(), old_question.id, S::Dropped, {}).ok())
      << "a state change without an answer writes into the Archive";
  // The considered mark does not need an open state: a dropped observation can still receive it.
  EXPECT_TRUE(set_entry_considered(store(), stored(K::Observation, S::Dropped).id, true).ok());
  // Of the moved thought only the kind and the state are locked; new words are accepted.
  auto body = update_entry(store(), moved.id, {"still editable", {}, {}, {}});
  EXPECT_TRUE(body.ok()) << outcome(body);
}

// The subtree shares one deletion time, and that time is what later tells which thoughts went
// together. A thought deleted earlier keeps its own time, and an answer stays because it is linked
// to the question and not beneath it.
TEST_F(EntryTest, DeletingTombstonesTheSubtreeWithOneTime) {
  Entry root = add(ctx, K::Question, "root");
  Entry child = add(ctx, K::Thought, "child", root.id);
  Entry grandchild = add(ctx, K::Thought, "grandchild", child.id);
  Entry earlier = add(ctx, K::Thought, "deleted before", root.id);
  // The earlier deletion gets a time of its own, 1,500,000, to set it apart from the 2,000,000 of
  // the main one.
  set_clock(1'500'000);
  ASSERT_TRUE(delete_entry(store(), earlier.id).ok());
  auto answer = answer_question(store(), root.id, "an answer");
  ASSERT_TRUE(answer.ok());

  // Marks the end of the log before the deletion, so the counts below include only what the
  // deletion adds.
  int64_t seq = scalar("SELECT MAX(seq) FROM change_log");
  // Read after the answer, which has already raised the question's rev by resolving it.
  int64_t root_rev = read(root.id).rev;
  set_clock(2'000'000);
  ASSERT_TRUE(delete_entry(store(), root.id).ok());
  for (const Entry* e : {&root, &child, &grandchild}) {
    EXPECT_EQ(scalar("SELECT deleted_at FROM entries WHERE id = ?1", {e->id}), 2'000'000)
        << e->body;
  }
  EXPECT_EQ(scalar("SELECT deleted_at FROM entries WHERE id = ?1", {earlier.id}), 1'500'000);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM entries WHERE id = ?1 AND deleted_at IS NULL", {answer->id}), 1);
  // Three entries in the log for root, child and grandchild; the one deleted earlier is not logged
  // a second time.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE seq > ?1 AND entity_type = 'entry' AND "
                   "op = 'delete'",
                   {seq}),
            3);
  // The context is logged once for the whole deletion, not once per thought removed.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM change_log WHERE seq > ?1 AND entity_type = 'context'", {seq}),
      1);
  EXPECT_EQ(scalar("SELECT rev FROM entries WHERE id = ?1", {root.id}), root_rev + 1);
  // A tombstoned row still exists in the table but counts as not found for a second deletion.
  EXPECT_EQ(outcome(delete_entry(store(), root.id)), "not found: entry " + root.id);
  // Given the deletion time, the walk follows only thoughts tombstoned at that time. It returns a
  // parent before its children, and leaves out the child deleted at 1,500,000.
  auto walk = collect_entry_descendants(db(), root.id, 2'000'000);
  ASSERT_TRUE(walk.ok());
  ASSERT_EQ(walk->size(), 3u);
  EXPECT_EQ((*walk)[0].first, root.id);
  EXPECT_EQ((*walk)[1].first, child.id);
  EXPECT_EQ((*walk)[2].first, grandchild.id);
}

// The two lists differ in what they take in, so the data has one thought for each condition:
// moved, resolved, plain, in a finished context and in an archived one.
TEST_F(EntryTest, ListsAcrossContextsChooseByKindStateAndContext) {
  std::string done = make_context("Done");
  exec("UPDATE contexts SET finished = 'completed' WHERE id = ?1", {done});
  std::string archived = make_context("Old");
  std::string other = make_context("Other");
  // Everything below is written at time 10, so the order of the lists rests on their tie-breaks
  // alone.
  set_clock(10);
  Entry q = add(ctx, K::Question, "open q");
  Entry moved = add(ctx, K::Question, "moved q");
  exec("UPDATE entries SET moved_to = ?2, moved_at = 3 WHERE id = ?1", {moved.id, other});
  Entry fin = add(done, K::Action, "finished action");
  add(archived, K::Question, "archived q");
  archive(archived);
  Entry plain = add(ctx, K::Thought, "plain");
  Entry resolved = add(ctx, K::Question, "resolved q");
  ASSERT_TRUE(set_entry_state(store(), resolved.id, S::Resolved, {}).ok());

  // Reduces a result to its bodies for comparison. It uses EXPECT and an if because ASSERT returns
  // without a value and so cannot stand in a function that returns one.
  auto ids = [](const CoreResult<std::vector<EntryWithContext>>& r) {
    std::vector<std::string> out;
    EXPECT_TRUE(r.ok());
    if (r.ok()) {
      for (const auto& e : *r) out.push_back(e.entry.body);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // Equal times: the by-kind list breaks ties by rid, the marked list by id, both descending.
  EXPECT_EQ(ids(list_entries_by_kind(store(), K::Question, S::Open, {})), V{"open q"});
  // Without a state the moved and the resolved question both appear; the archived one still does
  // not.
  EXPECT_EQ(ids(list_entries_by_kind(store(), K::Question, {}, {})),
            (V{"resolved q", "moved q", "open q"}));
  // No kind and no state, cut to 2: the limit keeps the first two in list order, the newest.
  EXPECT_EQ(ids(list_entries_by_kind(store(), {}, {}, 2)), (V{"resolved q", "plain"}));
  // The plain thought is missing, while the action of the finished context is present. Finishing a
  // context does not hide its thoughts here, but archiving it does.
  EXPECT_EQ(ids(list_entries_marked(store(), {})),
            (V{"resolved q", "finished action", "moved q", "open q"}));
  auto marked = list_entries_marked(store(), {});
  ASSERT_TRUE(marked.ok());
  // Index 1 is the finished action in the order checked just above, so a change to that order
  // moves this check to another thought.
  EXPECT_EQ((*marked)[1].context_finished, store::Finished::Completed);
  EXPECT_EQ((*marked)[1].context_title, "Done");
  (void)q;
  (void)fin;
  (void)plain;
}

}  // namespace
}  // namespace qm::services
