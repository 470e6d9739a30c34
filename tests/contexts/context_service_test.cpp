// The context service and the whole writes behind the context commands, on a real vault.
#include "services/contexts/context_service.h"

#include <gtest/gtest.h>

#include "services/contexts/checkpoint_service.h"
#include "services/contexts/context_edits.h"
#include "vault.h"

namespace qm::services::testing {
namespace {

// Adds nothing to the VaultTest of vault.h, so a test begins with the clock at 1'000'000 and a
// time it didn't set itself comes out as that number.
class ContextServiceTest : public VaultTest {};

// The title is trimmed before it is tested for being empty, so a title of only spaces or tabs is
// refused just like "". The order matters: testing first would let "   " through and store an
// empty title.
TEST_F(ContextServiceTest, TitlesAreTrimmedByUnicodeWhiteSpaceAndEmptyOnesWriteNothing) {
  struct Case {
    const char* title;
    const char* stored;  // null: refused
  };
  const Case cases[] = {
      {"  Plan  ", "Plan"},
      {"\xC2\xA0\xE3\x80\x80Plan B\xE2\x80\xA8", "Plan B"},  // no-break space, ideographic, LS
      {"   ", nullptr},
      {"\t\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Counted again for each case, because the accepted cases before it have added rows of their
    // own.
    int64_t before = scalar("SELECT COUNT(*) FROM change_log");
    // The description is two spaces on purpose: the same text that is refused as a title must come
    // back untouched as a description.
    auto r = create_context(store(), NewContext{c.title, std::string("  "), {}, {}});
    if (c.stored) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->title, c.stored);
      EXPECT_EQ(r->description, "  ") << "the description is stored as sent";
    } else {
      ASSERT_FALSE(r.ok()) << c.title;
      EXPECT_EQ(r.error().message(), "invalid input: a context needs a title");
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), before);
    }
  }
  // Two of the five cases are accepted, so the three refused ones left no context row either.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contexts"), 2);
}

TEST_F(ContextServiceTest, ANewContextIsOneRevisionAndOneCreatedChange) {
  // Differs from the fixture's 1'000'000, so the three times below can only have been read from
  // the clock when the context was made.
  set_clock(5000);
  Context c = make_context("Fresh");
  EXPECT_EQ(c.rev, 1);
  EXPECT_EQ(c.created_at, 5000);
  EXPECT_EQ(c.updated_at, 5000);
  EXPECT_EQ(c.last_active_at, 5000);
  EXPECT_FALSE(c.finished || c.folder_id || c.archived_at || c.parent_id);
  EXPECT_TRUE(c.origin.is_user());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_type = 'context' AND op = 'put' "
                   "AND rev = 1 AND entity_id = ?1",
                   {c.id}),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM revisions WHERE entity_id = ?1", {c.id}), 1);
}

// Creation looks up both the parent and the folder. A deleted one is reported as not found, while
// an archived one is found and refused with its own message, which names the folder but not the
// context.
TEST_F(ContextServiceTest, ParentsAndFoldersMustBeLiveAndOutOfTheArchive) {
  Context archived_parent = make_context("Old parent");
  ASSERT_TRUE(archive_context(store(), archived_parent.id).ok());
  Context deleted_parent = make_context("Gone parent");
  ASSERT_TRUE(remove_context(store(), deleted_parent.id).ok());
  add_folder("f-live", "Live", false);
  add_folder("f-arch", "Work", true);

  struct Case {
    std::optional<std::string> parent;
    std::optional<std::string> folder;
    const char* error;  // null: accepted
  };
  // A null error stands for acceptance except in the deleted parent's row, whose message holds an
  // id known only at run time.
  const Case cases[] = {
      {archived_parent.id, {}, "invalid input: this context is in the Archive. Restore it first"},
      {deleted_parent.id, {}, nullptr},  // filled below
      {{}, std::string("f-missing"), "not found: folder f-missing"},
      {{},
       std::string("f-arch"),
       "invalid input: \xE2\x80\x9CWork\xE2\x80\x9D is in the Archive. Restore it first"},
      {{}, std::string("f-live"), nullptr},
  };
  for (const Case& c : cases) {
    auto r = create_context(store(), NewContext{"Child", {}, c.parent, c.folder});
    std::string expected = c.error ? c.error : "";
    // An optional without a value is unequal to any string, so the cases that give no parent keep
    // the expectation from the table.
    if (c.parent == deleted_parent.id) expected = "not found: context " + deleted_parent.id;
    if (expected.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->folder_id, c.folder);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), expected);
    }
  }
}

// The save at rev 1 takes the context to rev 2, so a second save that still expects rev 1 must be
// refused whole: neither the new title nor the new scratchpad may land.
TEST_F(ContextServiceTest, AStaleExpectedRevFailsWithTheConflictAndWritesNothing) {
  Context c = make_context("Edited");
  ContextPatch first;
  first.scratchpad = "one";
  first.expected_rev = 1;
  ASSERT_TRUE(autosave_context(store(), c.id, first, false).ok());

  int64_t changes = scalar("SELECT COUNT(*) FROM change_log");
  int64_t revisions = scalar("SELECT COUNT(*) FROM revisions");
  // Moved on so that a write that did slip through would show in updated_at, which the first save
  // left at 1'000'000.
  set_clock(2'000'000);
  ContextPatch stale;
  stale.scratchpad = "two";
  stale.title = "Renamed";
  stale.expected_rev = 1;
  // If this save went through it would earn a revision of its own, both because it settles and
  // because the last one is 1'000'000 ms old. That is what makes the unchanged revision count
  // below tell something.
  auto r = autosave_context(store(), c.id, stale, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CoreErrorKind::Conflict);
  EXPECT_EQ(r.error().message(), "conflict: context changed (have rev 1, stored rev 2)");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), changes);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM revisions"), revisions);
  Context now = read(c.id);
  EXPECT_EQ(now.rev, 2);
  EXPECT_EQ(now.scratchpad, "one");
  EXPECT_EQ(now.title, "Edited");
  EXPECT_EQ(now.updated_at, 1'000'000);
}

// A save joins the newest revision when the same actor, by kind and identity, made it less than
// 120'000 ms ago and the save does not settle. If one of these fails, a second revision is added.
// The context row itself is written in both cases.
TEST_F(ContextServiceTest, AutosaveRevisionsCoalesceWithinTheWindowForTheSameWriterOnly) {
  using store::ActorKind;
  struct Case {
    const char* name;
    ActorKind creator_kind;
    const char* creator_id;
    ActorKind saver_kind;
    const char* saver_id;
    int64_t delay_ms;
    bool settle;
    bool new_revision;
  };
  // The window is open at its end: after 119'999 ms the save still joins, at 120'000 ms it does
  // not. The agents "a" and "b" share a kind and save after only 1'000 ms, so identity alone parts
  // them.
  const Case cases[] = {
      {"same user a minute later", ActorKind::User, "", ActorKind::User, "", 60'000, false, false},
      {"same user just inside", ActorKind::User, "", ActorKind::User, "", 119'999, false, false},
      {"same user at the window", ActorKind::User, "", ActorKind::User, "", 120'000, false, true},
      {"another kind", ActorKind::User, "", ActorKind::Assistant, "", 60'000, false, true},
      {"same kind, another identity", ActorKind::Agent, "a", ActorKind::Agent, "b", 1'000, false,
       true},
      {"same agent", ActorKind::Agent, "a", ActorKind::Agent, "a", 1'000, false, false},
      {"settling save", ActorKind::User, "", ActorKind::User, "", 1'000, true, true},
  };
  int64_t t0 = 10'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The longest delay is 120'000 ms, so a step of 1'000'000 keeps the clock moving forward from
    // one case to the next.
    t0 += 1'000'000;
    set_clock(t0);
    // The copy from as() shares the fixture's clock, so the set_clock between creating and saving
    // reaches the saver's store too.
    store::Store creator = as(c.creator_kind, c.creator_id);
    auto made = create_context(creator, NewContext{"Window", {}, {}, {}});
    ASSERT_TRUE(made.ok()) << made.error().message();
    set_clock(t0 + c.delay_ms);
    store::Store saver = as(c.saver_kind, c.saver_id);
    ContextPatch p;
    p.current_state = std::string("moved on: ") + c.name;
    auto saved = autosave_context(saver, made->id, p, c.settle);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(saved->rev, 2) << "the row is written either way";
    // Creating the context made the first revision, so 1 means the save was folded into it and 2
    // that it got its own.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM revisions WHERE entity_id = ?1", {made->id}),
              c.new_revision ? 2 : 1);
    // Only a save by the user counts as activity. For "another kind", the assistant's save adds a
    // revision and raises rev, yet last_active_at stays at the creation time t0.
    EXPECT_EQ(saved->last_active_at, c.saver_kind == ActorKind::User ? t0 + c.delay_ms : t0);
  }
}

// The patch is compared with the stored row after trimming: "  Same " becomes "Same", and a new
// context's scratchpad is already empty. With no difference left, even a settling save adds no
// revision and leaves rev at 1.
TEST_F(ContextServiceTest, AnAutosaveThatChangesNothingWritesNothing) {
  Context c = make_context("Same");
  int64_t changes = scalar("SELECT COUNT(*) FROM change_log");
  set_clock(3'000'000);
  ContextPatch p;
  p.title = "  Same ";
  p.scratchpad = "";
  auto r = autosave_context(store(), c.id, p, true);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->rev, 1);
  EXPECT_EQ(r->updated_at, c.updated_at);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), changes);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM revisions WHERE entity_id = ?1", {c.id}), 1);
}

// Deleting a context also marks its entries, references and checkpoints as deleted, all with one
// time. The rows stay in their tables.
TEST_F(ContextServiceTest, DeleteRefusesLiveSubContextsAndTombstonesItsGroupAtOneInstant) {
  Context parent = make_context("Parent");
  Context child = make_context("Child", parent.id);
  // Archived is not deleted, so this child still blocks the deletion of its parent.
  ASSERT_TRUE(archive_context(store(), child.id).ok());
  for (const char* id : {"t1", "t2", "t3"}) add_entry(parent.id, {.id = id, .created_at = 10});
  add_entry(parent.id, {.id = "t-old", .created_at = 10});
  // An entry deleted earlier, at 77. The deletion of its context must pass over it and keep that
  // time.
  exec("UPDATE entries SET deleted_at = 77 WHERE id = 't-old'");
  add_ref(parent.id, "r1", "Site", "https://example.com", 20);
  ASSERT_TRUE(create_checkpoint(store(), parent.id, CheckpointKind::Manual, "one").ok());
  ASSERT_TRUE(create_checkpoint(store(), parent.id, CheckpointKind::Manual, "two").ok());

  int64_t changes = scalar("SELECT COUNT(*) FROM change_log");
  auto refused = remove_context(store(), parent.id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "invalid input: move or delete its sub-contexts first");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), changes);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries WHERE deleted_at IS NULL"), 3);

  // Done before the clock moves, so the child carries an earlier deleted_at and the count of
  // contexts at 4'242'000 below is 1, not 2.
  ASSERT_TRUE(remove_context(store(), child.id).ok());
  set_clock(4'242'000);
  // Rows with a higher seq belong to the deletion of the parent alone, which leaves out the
  // child's.
  int64_t seq = scalar("SELECT MAX(seq) FROM change_log");
  ASSERT_TRUE(remove_context(store(), parent.id).ok());

  // One context, three entries, one reference and two checkpoints make 7. The entry t-old gets no
  // new row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE seq > ?1 AND op = 'delete'", {seq}), 7);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM change_log WHERE seq > ?1 AND entity_type = 'entry'", {seq}), 3);
  for (const char* table : {"contexts", "entries", "refs", "checkpoints"}) {
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + table +
                     " WHERE deleted_at = 4242000 AND updated_at = 4242000"),
              std::string(table) == "entries"       ? 3
              : std::string(table) == "checkpoints" ? 2
                                                    : 1)
        << table;
  }
  EXPECT_EQ(scalar("SELECT deleted_at FROM entries WHERE id = 't-old'"), 77);
  // The row is still in the table with its deleted_at, but a lookup treats it like one that was
  // never there.
  auto gone = get_context_locked(store(), parent.id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "not found: context " + parent.id);
}

// Whether last_active_at moves depends on the actor of the transaction, not on what is written: an
// assistant's change raises rev and updated_at and leaves last_active_at where it was.
TEST_F(ContextServiceTest, WritesByOtherActorsLeaveLastActiveAlone) {
  Context c = make_context("Who");
  set_clock(7'000'000);
  auto r = store::write_tx(store(), [&](store::Tx& tx) -> CoreResult<Context> {
    // Replaces the actor for this one transaction. The fixture's store keeps its own, so the
    // touch_context further down runs as the user again.
    tx.actor = store::Actor{"model", store::ActorKind::Assistant};
    Context next = c;
    next.next_action = "call back";
    // No such folder exists. The write still succeeds because write_context leaves the folder
    // alone; set_context_folder is what changes it.
    next.folder_id = "ignored";
    return write_context(tx, c, next);
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->rev, 2);
  EXPECT_EQ(r->updated_at, 7'000'000);
  EXPECT_EQ(r->last_active_at, c.last_active_at);
  EXPECT_EQ(r->folder_id, std::nullopt) << "filing is never written by the content writer";

  auto touched = store::write_tx(store(), [&](store::Tx& tx) { return touch_context(tx, c.id); });
  ASSERT_TRUE(touched.ok());
  // The same number that the write before it left in rev, so noting activity did not count as
  // another edit.
  EXPECT_EQ(touched.value(), 2);
  EXPECT_EQ(read(c.id).last_active_at, 7'000'000);

  ASSERT_TRUE(remove_context(store(), c.id).ok());
  auto missing = store::write_tx(store(), [&](store::Tx& tx) { return touch_context(tx, c.id); });
  ASSERT_FALSE(missing.ok());
  // touch_context reports a deleted context as a database error about missing rows, not with the
  // "not found" text of get_context_locked. Code that shows the message to a user has to know the
  // difference.
  EXPECT_EQ(missing.error().message(), "database error: Query returned no rows");
}

// Each finish makes a checkpoint, even when the context already stands finished in the same way.
// The context row is written only when something in it changes, so the second finish leaves rev at
// 2 but brings the checkpoints to two.
TEST_F(ContextServiceTest, FinishingAlwaysMakesACompleteCheckpoint) {
  Context c = make_context("Done soon");
  FinishContext how{Finished::Completed, std::string("shipped"), std::string("wrap")};
  auto first = finish_context(store(), c.id, how);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->finished, Finished::Completed);
  EXPECT_EQ(first->outcome, "shipped");
  EXPECT_EQ(first->rev, 2);
  auto second = finish_context(store(), c.id, how);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->rev, 2) << "the same finish writes no context change";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM checkpoints WHERE context_id = ?1 AND kind = 'complete' "
                   "AND note = 'wrap'",
                   {c.id}),
            2);

  // No outcome in the request means keep the stored one, not clear it, so "shipped" outlives the
  // change to Abandoned.
  auto abandoned = finish_context(store(), c.id, FinishContext{Finished::Abandoned, {}, {}});
  ASSERT_TRUE(abandoned.ok());
  EXPECT_EQ(abandoned->outcome, "shipped");
  // Reopening clears only the finished mark and keeps the outcome. Doing it again on an open
  // context changes nothing, so rev stays the same.
  auto reopened = reopen_context(store(), c.id);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->finished, std::nullopt);
  EXPECT_EQ(reopened->outcome, "shipped");
  auto again = reopen_context(store(), c.id);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->rev, reopened->rev);
}

// Follows one context through filing, archiving and restoring. Repeating a step that already holds
// writes nothing: the same folder leaves rev at 1, and a second archive leaves it at 2.
TEST_F(ContextServiceTest, ArchiveRestoreAndFoldersKeepOrDropTheFolder) {
  add_folder("f1", "Projects", false);
  Context c = make_context("Filed", std::nullopt, std::string("f1"));

  auto same = set_context_folder(store(), c.id, std::string("f1"));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->rev, 1);

  set_clock(8'000'000);
  auto archived = archive_context(store(), c.id);
  ASSERT_TRUE(archived.ok());
  EXPECT_EQ(archived->archived_at, 8'000'000);
  EXPECT_EQ(archived->rev, 2);
  auto twice = archive_context(store(), c.id);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->rev, 2);
  // Refused although it would only take the context out of its folder: filing is closed while the
  // context is archived.
  auto moved = set_context_folder(store(), c.id, std::nullopt);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(),
            "invalid input: this context is in the Archive. Restore it first");

  // Only the folder's own row is changed, so the context still points at f1 when it is restored. A
  // folder in the Archive can't take it back, so it lands at the top level and its folder_id is
  // cleared.
  exec("UPDATE folders SET archived_at = 9 WHERE id = 'f1'");
  auto restored = restore_context(store(), c.id);
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  json::Writer w;
  write_restore_result(w, restored.value());
  // Compared as text, so the names and order of the fields are part of what is checked.
  EXPECT_EQ(w.str(), R"({"folders":0,"contexts":1,"at_top_level":true,"renamed_to":null})");
  EXPECT_EQ(read(c.id).folder_id, std::nullopt);

  auto not_archived = restore_context(store(), c.id);
  ASSERT_FALSE(not_archived.ok());
  EXPECT_EQ(not_archived.error().message(), "invalid input: this context is not in the Archive");

  // The other outcome: f2 is still live at the restore, so the context goes back into it and
  // at_top_level is false.
  add_folder("f2", "Live", false);
  ASSERT_TRUE(set_context_folder(store(), c.id, std::string("f2")).ok());
  ASSERT_TRUE(archive_context(store(), c.id).ok());
  auto kept = restore_context(store(), c.id);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->at_top_level);
  EXPECT_EQ(read(c.id).folder_id, "f2");
}

}  // namespace
}  // namespace qm::services::testing
