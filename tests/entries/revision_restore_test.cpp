// Restoring the text of a thought or a context from one of its revisions.
#include "services/entries/revision_restore.h"

#include <gtest/gtest.h>

#include "services/entries/entry_edit.h"
#include "vault.h"

namespace qm::services {
namespace {

using testing::outcome;

// Tests write revision rows by hand or let the entry services write them, restore one by its id,
// then read the thing and its history back. `ctx` holds the thoughts and is itself the thing
// restored in the context test.
class RevisionRestoreTest : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ctx = make_context("Work");
  }
  // The id of the revision of a thing at a rev.
  std::string revision(const std::string& entity_id, int64_t rev) {
    // Several rows can share a rev, so the highest rowid, the last one inserted, wins. With no
    // match the result is an empty id, not a failure here.
    return text(
               "SELECT id FROM revisions WHERE entity_id = ?1 AND rev = ?2 ORDER BY rowid DESC "
               "LIMIT 1",
               {entity_id, rev})
        .value_or("");
  }
  std::string ctx;
};

TEST_F(RevisionRestoreTest, AThoughtGetsItsTextBackAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string old_body;
    std::string old_rationale;
    std::string expected_body;
    std::string expected_rationale;
  };
  // The second case pairs a blank body with an empty rationale: the body stays "current words",
  // but the empty rationale does replace "current why".
  const Case cases[] = {
      {"body and rationale", "first words", "first why", "first words", "first why"},
      {"a blank body keeps the current one", " \n", "", "current words", ""},
  };
  for (const Case& c : cases) {
    Entry e = add(ctx, EntryKind::Action, "current words");
    // The revision to restore, written as a revision of the thought's history.
    std::string rev_id = store::new_id();
    // The stored kind and state differ from the thought's own, an action that ends up resolved, so
    // copying them back would fail the checks below.
    exec(
        "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) "
        "VALUES (?1, 'entry', ?2, 0, ?3, 'd', 1)",
        {rev_id, e.id,
         store::write_field_map({{"body", c.old_body},
                                 {"rationale", c.old_rationale},
                                 {"kind", "thought"},
                                 {"state", "dropped"}})});
    // Only the rationale is edited; the empty fields leave the rest alone. Both changes go through
    // the services, so history already holds the state that the restore replaces.
    ASSERT_TRUE(update_entry(store(), e.id, {{}, "current why", {}, {}}).ok());
    ASSERT_TRUE(set_entry_state(store(), e.id, EntryState::Resolved, {}).ok());
    // This time is used for the restore alone, so the revision it writes can be told from the
    // others by created_at.
    set_clock(9'000'000);
    int64_t before = revisions();
    ASSERT_TRUE(restore_revision(store(), rev_id).ok()) << c.name;
    set_clock(1'000'000);
    Entry now = read(e.id);
    EXPECT_EQ(now.body, c.expected_body) << c.name;
    EXPECT_EQ(now.rationale, c.expected_rationale) << c.name;
    EXPECT_EQ(now.kind, EntryKind::Action) << c.name << ": only the texts come back";
    EXPECT_EQ(now.state, EntryState::Resolved) << c.name;
    // The state before is already the latest revision, so only the restored one is new.
    EXPECT_EQ(revisions(), before + 1) << c.name;
    // The new revision carries the time of the restore, not the created_at of 1 that the restored
    // row has.
    EXPECT_EQ(scalar("SELECT created_at FROM revisions WHERE entity_id = ?1 ORDER BY created_at "
                     "DESC, rowid DESC LIMIT 1",
                     {e.id}),
              9'000'000);
  }
}

TEST_F(RevisionRestoreTest, TheStateBeforeIsKeptWhenHistoryLacksIt) {
  Entry e = add(ctx, EntryKind::Thought, "original");
  std::string first = revision(e.id, 1);
  // A write that left no revision (as an older build might have).
  exec("UPDATE entries SET body = 'changed outside', rev = 2 WHERE id = ?1", {e.id});
  // A time used nowhere else in this test, so the queries below see just the rows that the restore
  // wrote.
  set_clock(4'000'000);
  ASSERT_TRUE(restore_revision(store(), first).ok());
  EXPECT_EQ(read(e.id).body, "original");
  // One row saves the text changed outside, the other records the restored text. When history is
  // up to date, as in the test above, only the second is written.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM revisions WHERE entity_id = ?1 AND created_at = 4000000",
                   {e.id}),
            2);
  // The lower rowid was written first, so the state being replaced is saved ahead of the restored
  // one. The data is compared as text, so key order and empty fields count too.
  EXPECT_EQ(
      *text("SELECT data FROM revisions WHERE entity_id = ?1 AND created_at = 4000000 "
            "ORDER BY rowid LIMIT 1",
            {e.id}),
      R"({"body":"changed outside","kind":"thought","parent_id":"","rationale":"","state":"open"})");
}

TEST_F(RevisionRestoreTest, AContextGetsItsTextsButNotItsParentOrEnd) {
  std::string parent = make_context("Parent");
  std::string rev_id = store::new_id();
  exec(
      "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) "
      "VALUES (?1, 'context', ?2, 0, ?3, 'd', 1)",
      {rev_id, ctx,
       store::write_field_map({{"title", "Old title"},
                               {"description", "old description"},
                               {"current_state", ""},
                               {"next_action", "old next"},
                               {"scratchpad", "pad"},
                               {"outcome", "done"},
                               {"parent_id", parent},
                               {"finished", "completed"}})});
  ASSERT_TRUE(restore_revision(store(), rev_id).ok());
  EXPECT_EQ(*text("SELECT title FROM contexts WHERE id = ?1", {ctx}), "Old title");
  EXPECT_EQ(*text("SELECT next_action FROM contexts WHERE id = ?1", {ctx}), "old next");
  EXPECT_EQ(*text("SELECT outcome FROM contexts WHERE id = ?1", {ctx}), "done");
  // The row exists, as the reads above show, so no value here means the column is still NULL
  // although the revision names a parent.
  EXPECT_FALSE(text("SELECT parent_id FROM contexts WHERE id = ?1", {ctx}));
  EXPECT_FALSE(text("SELECT finished FROM contexts WHERE id = ?1", {ctx}));
}

TEST_F(RevisionRestoreTest, RefusesWhatCannotBeRestored) {
  Entry e = add(ctx, EntryKind::Thought, "x");
  // Nothing here creates a ref 'r', so the expected message shows that the type is refused, not
  // that the ref is missing.
  std::string ref_rev = store::new_id();
  exec(
      "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) "
      "VALUES (?1, 'ref', 'r', 1, '{}', 'd', 1)",
      {ref_rev});
  // This revision outlives its thought: the restore finds it and then fails on the deleted entry,
  // which is why the message names the entry.
  std::string gone_rev = revision(e.id, 1);
  ASSERT_TRUE(delete_entry(store(), e.id).ok());
  struct Case {
    std::string id;
    std::string expected;
  };
  const Case cases[] = {
      {"nope", "not found: revision nope"},
      {ref_rev, "invalid input: cannot restore revisions of ref"},
      {gone_rev, "not found: entry " + e.id},
  };
  for (const Case& c : cases) {
    int64_t before = revisions();
    EXPECT_EQ(outcome(restore_revision(store(), c.id)), c.expected);
    EXPECT_EQ(revisions(), before);
  }
}

}  // namespace
}  // namespace qm::services
