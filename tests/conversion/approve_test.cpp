// Approving a draft: what it writes into the notebook, who is said to have written it, where new
// notes land in the tree, the stale and partly applied rules, and every refusal leaving the
// vault as it was.
#include "services/conversion/approve.h"

#include <gtest/gtest.h>

#include "conversion/review_fixture.h"
#include "services/conversion/check_actor.h"
#include "services/conversion/draft.h"

namespace qm::services::testing {
namespace {

// Tests build a draft with draft and section, approve it through one of the helpers below, then
// read the tables directly, so the stored rows are checked and not just the returned notebook id.
class ApproveTest : public ReviewTest {
 protected:
  // Returns the id of the notebook written to. A refusal is recorded as a failure with its
  // message, and the test goes on with an empty id.
  std::string approve(const std::string& id) {
    auto r = approve_conversion(*store_, id);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? r.value() : std::string();
  }
  // Approves for real: if nothing stands in the way, the draft is applied and "ok" comes back, so
  // a case that expects a message fails on a plain text mismatch.
  std::string refusal(const std::string& id) {
    auto r = approve_conversion(*store_, id);
    return r.ok() ? std::string("ok") : r.error().message();
  }
  // "title|origin kind|origin identity|hashed" of each live note of the notebook in tree order.
  std::vector<std::string> notes_of(const std::string& notebook) {
    std::vector<std::string> out;
    auto list = list_notebook_notes(db(), notebook);
    EXPECT_TRUE(list.ok());
    for (const Note& n : list.value()) {
      auto parent = n.parent_id
                        ? *text("SELECT title FROM exploration_notes WHERE id = ?1", {*n.parent_id})
                        : std::string("-");
      // An entry reads title@parent#position, with "-" for a note at the top level:
      // "Grandchild@Top#0" is the first note beneath Top, "Method@-#1" the second at the top
      // level.
      out.push_back(n.title + "@" + parent + "#" + std::to_string(n.position));
    }
    return out;
  }
};

// With no target notebook the approval has to create one. The three sections take the three ways a
// create can end here: kept as written, left out, and kept in the user's own words.
TEST_F(ApproveTest, ANewNotebookFromTheSectionsKept) {
  std::string g = draft(std::nullopt, "  Thesis notes ");
  std::string e = add(ctx_, EntryKind::Thought, "a thought").id;
  // The entry source names one context and the context source an empty list, which gives both
  // shapes of source row checked further down: one with a context_id and one where it is NULL.
  std::string kept = section(
      g, {"Overview",
          "What it is [t1]",
          "create",
          {},
          {},
          0,
          {},
          {},
          "[]",
          R"([{"tag":"t1","source_type":"entry","id":")" + e + R"(","rev":1,"contexts":[")" + ctx_ +
              R"("]},{"tag":"c1","source_type":"context","id":")" + ctx_ +
              R"(","rev":2,"contexts":[]}])"});
  // It sits at position 1 between the two kept sections, so leaving it out opens a gap that the
  // new notebook must close.
  std::string left = section(g, {"Aside", "b", "create", {}, {}, 1});
  exec("UPDATE exploration_note_proposals SET included = 0 WHERE id = ?1", {left});
  std::string edited = section(g, {"Method", "c", "create", {}, {}, 2});
  exec("UPDATE exploration_note_proposals SET edited_body = 'c, as I would say it' WHERE id = ?1",
       {edited});
  set_clock(7000);
  // COALESCE gives 0 while the log is empty. The new link's synced_seq must come out above this
  // mark, which shows that it was taken after the approval had written to the log.
  int64_t seq_before = scalar("SELECT COALESCE(MAX(seq), 0) FROM change_log");

  std::string nb = approve(g);
  EXPECT_EQ(*text("SELECT title FROM explorations WHERE id = ?1", {nb}), "Thesis notes");
  EXPECT_EQ(scalar("SELECT destination IS NULL FROM explorations WHERE id = ?1", {nb}), 1);
  // Method was drafted at position 2 and lands at 1: positions are numbered over the sections
  // written, not copied from the draft.
  EXPECT_EQ(notes_of(nb), (std::vector<std::string>{"Overview@-#0", "Method@-#1"}));
  // An unedited note is the model's, with the hash of what it wrote; an edited one is the user's.
  EXPECT_EQ(*text("SELECT origin_kind || ' ' || origin_identity || ' ' || (generated_hash = ?2) "
                  "FROM exploration_notes WHERE title = 'Overview'",
                  {std::string(), store::title_body_hash("Overview", "What it is [t1]")}),
            "assistant openai/gpt-x 1");
  EXPECT_EQ(*text("SELECT origin_kind || ' ' || (generated_hash IS NULL) FROM exploration_notes "
                  "WHERE title = 'Method'"),
            "user 1");
  EXPECT_EQ(status_of(kept), "accepted");
  EXPECT_EQ(status_of(left), "rejected");
  EXPECT_EQ(status_of(edited), "accepted_edited");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_note_proposals WHERE generation_id = ?1 AND "
                   "decided_at = 7000 AND exploration_id IS ?2",
                   {g, nb}),
            2);  // the rejected row keeps no notebook
  // One source row per context it names, or one without a context.
  EXPECT_EQ(*text("SELECT group_concat(source_type || ':' || COALESCE(context_id, '-') || ':' || "
                  "source_rev, ' ') FROM (SELECT * FROM exploration_note_sources ORDER BY "
                  "source_type DESC)"),
            "entry:" + ctx_ + ":1 context:-:2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_note_revisions"), 2);
  // The notebook follows its context from the point the notes were recorded.
  EXPECT_GT(scalar("SELECT synced_seq FROM exploration_contexts WHERE exploration_id = ?1 AND "
                   "context_id = ?2",
                   {nb, ctx_}),
            seq_before);
  // Leaving a section out is a decision, so the draft still ends as applied; a section that turns
  // stale makes it partly_applied.
  EXPECT_EQ(*text("SELECT status || ' ' || decided_at || ' ' || seen_at || ' ' || "
                  "exploration_id FROM exploration_generations WHERE id = ?1",
                  {g}),
            "applied 7000 7000 " + nb);
  // The first approval moved the status on, so a second one is refused and cannot create the
  // notebook twice.
  EXPECT_EQ(refusal(g), "invalid input: only a draft waiting for review can be approved");
}

// One replacement is still based on its note's current revision, the other is not. The outdated
// one is skipped on its own: it neither blocks the other nor overwrites its note.
TEST_F(ApproveTest, AReplacementOfANoteThatMovedOnTurnsStale) {
  std::string kept_id, moved_id;
  std::string nb = notebook_with_note("Index", "old", &kept_id);
  auto moved = add_note(*store_, nb, std::nullopt, "Moved");
  ASSERT_TRUE(moved.ok());
  moved_id = moved->id;
  std::string g = draft(nb);
  int64_t rev = scalar("SELECT rev FROM exploration_notes WHERE id = ?1", {kept_id});
  std::string replace = section(
      g, {"Index", "new", "replace", kept_id, {}, 0, rev, store::title_body_hash("Index", "old")});
  // Based on the revision add_note returned. The update below raises rev without touching the
  // text, and that alone makes the section stale.
  std::string stale = section(g, {"Moved", "x", "replace", moved_id, {}, 1, moved->rev});
  // The user typed into the note after the draft was written.
  exec("UPDATE exploration_notes SET rev = rev + 1 WHERE id = ?1", {moved_id});
  set_clock(9000);

  EXPECT_EQ(approve(g), nb);
  EXPECT_EQ(status_of(replace), "accepted");
  EXPECT_EQ(status_of(stale), "stale");
  EXPECT_EQ(scalar("SELECT result_note_id IS NULL FROM exploration_note_proposals WHERE id = ?1",
                   {stale}),
            1);
  EXPECT_EQ(*text("SELECT body || ' ' || rev FROM exploration_notes WHERE id = ?1", {kept_id}),
            "new " + std::to_string(rev + 1));
  EXPECT_EQ(*text("SELECT status FROM exploration_generations WHERE id = ?1", {g}),
            "partly_applied");
  // Exactly one log row at the new revision: with none the replacement would be missing from the
  // log, and two would mean it was logged twice.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_type = 'exploration_note' AND "
                   "entity_id = ?1 AND rev = ?2",
                   {kept_id, rev + 1}),
            1);
}

// A typing save held back inside the revision window must not vanish when the draft's text
// replaces it: the note's text as it stands is recorded first.
TEST_F(ApproveTest, TheUsersLastTextStaysInHistoryWhenReplaced) {
  std::string note_id;
  std::string nb = notebook_with_note("Index", "generated", &note_id);
  auto saved =
      save_note(*store_, note_id, NotePatch{std::nullopt, "typed by me", std::nullopt}, false);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  auto typed = save_note(*store_, note_id,
                         NotePatch{std::nullopt, "typed by me, more", std::nullopt}, false);
  ASSERT_TRUE(typed.ok());
  std::string g = draft(nb);
  // Read after both saves: an earlier revision would make the section stale, and the replacement
  // under test would not happen.
  int64_t rev = scalar("SELECT rev FROM exploration_notes WHERE id = ?1", {note_id});
  std::string s = section(g, {"Index", "from the model", "replace", note_id, {}, 0, rev});
  (void)s;
  approve(g);
  // The user's last text and the model's text must each appear once: what is replaced is recorded,
  // and so is what replaces it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_note_revisions WHERE note_id = ?1 AND "
                   "body = 'typed by me, more'",
                   {note_id}),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_note_revisions WHERE note_id = ?1 AND "
                   "body = 'from the model'",
                   {note_id}),
            1);
}

// The notebook starts with First at 0 and Second at 1. The sections cover a note with no place
// given, a left-out parent, a child of that parent, and a note set after an anchor.
TEST_F(ApproveTest, NewNotesLandBeneathTheNearestWrittenAncestorOrAfterTheirAnchor) {
  std::string first_id;
  std::string nb = notebook_with_note("First", "1", &first_id);
  auto second = add_note(*store_, nb, std::nullopt, "Second");
  ASSERT_TRUE(second.ok());
  std::string g = draft(nb);
  std::string top = section(g, {"Top", "t", "create", {}, {}, 0});
  std::string gone = section(g, {"Left out", "l", "create", {}, top, 0});
  exec("UPDATE exploration_note_proposals SET included = 0 WHERE id = ?1", {gone});
  // Its parent is left out, so it cannot hang there. The search goes on up to Top, the nearest
  // section that was written, and the note becomes Top's first child.
  section(g, {"Grandchild", "g", "create", {}, gone, 0});
  // The anchor is a note already in the notebook. The new note takes place 1, right after First at
  // 0, and pushes Second from 1 to 2; Top follows at 3.
  section(g, {"After first", "a", "create", first_id, {}, 1});
  int64_t second_rev = second->rev;

  approve(g);
  // The list runs by position rather than branch by branch, so Grandchild at 0 beneath Top stands
  // before After first at 1.
  EXPECT_EQ(notes_of(nb), (std::vector<std::string>{"First@-#0", "Grandchild@Top#0",
                                                    "After first@-#1", "Second@-#2", "Top@-#3"}));
  // Being pushed down is a change to Second although its text stays the same, so it needs one new
  // revision and a log row for it.
  EXPECT_EQ(scalar("SELECT rev FROM exploration_notes WHERE id = ?1", {second->id}),
            second_rev + 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_id = ?1 AND rev = ?2",
                   {second->id, second_rev + 1}),
            1);
}

TEST_F(ApproveTest, AnAiClientsProposalIsTheClientsAndLeavesTheSyncPointAlone) {
  std::string nb_note;
  std::string nb = notebook_with_note("N", "n", &nb_note);
  exec(
      "INSERT INTO exploration_contexts(id, exploration_id, context_id, synced_seq, created_at, "
      "updated_at) VALUES ('link', ?1, ?2, 42, 1, 1)",
      {nb, ctx_});
  std::string g = draft(nb, "Proposed", "Desk Helper");
  section(g, {"From the client", "text"});
  approve(g);
  EXPECT_EQ(*text("SELECT origin_identity FROM exploration_notes WHERE title = 'From the client'"),
            "mcp/Desk Helper");
  EXPECT_EQ(scalar("SELECT synced_seq FROM exploration_contexts WHERE id = 'link'"), 42);

  // A name past 200 characters is cut before it is checked.
  std::string g2 = draft(nb, "Proposed", std::string(250, 'n'));
  section(g2, {"Long", "text"});
  approve(g2);
  // The prefix counts towards the limit: the 4 characters of "mcp/" and 196 of the 250 make 200,
  // the most check_actor accepts.
  EXPECT_EQ(*text("SELECT origin_identity FROM exploration_notes WHERE title = 'Long'"),
            "mcp/" + std::string(196, 'n'));
}

TEST_F(ApproveTest, RefusalsLeaveTheVaultAsItWas) {
  std::string note_id;
  std::string nb = notebook_with_note("Index", "old", &note_id);
  std::string edited_finding =
      R"([{"kind":"replaces_your_edits","message":"You edited this note after it was written."}])";
  // make prepares a draft and returns its id. It runs inside the loop, so the cases share one
  // vault and what an earlier one wrote is still there for the next.
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::string refusal;
  };
  const Case cases[] = {
      {"running",
       [&] {
         std::string g = draft();
         exec("UPDATE exploration_generations SET status = 'running' WHERE id = ?1", {g});
         return g;
       },
       "invalid input: only a draft waiting for review can be approved"},
      {"archived",
       [&] {
         std::string g = draft();
         section(g, {"A", "a"});
         exec("UPDATE exploration_generations SET archived_at = 3 WHERE id = ?1", {g});
         return g;
       },
       "invalid input: this proposal is archived: bring it back first"},
      {"nothing included",
       [&] {
         std::string g = draft();
         section(g, {"A", "a", "create", {}, {}, 0, {}, {}, "[]", "[]", false});
         return g;
       },
       "invalid input: every section is left out: include at least one, or discard the draft"},
      {"edited note not accepted",
       [&] {
         std::string g = draft(nb);
         // The finding marks a replacement of the user's own edits that was not accepted, which
         // refuses the whole draft. The padded title shows that the message quotes it trimmed.
         section(g, {"  Index  ", "new", "replace", note_id, {}, 0, 1, "h", edited_finding});
         return g;
       },
       "invalid input: \xE2\x80\x9CIndex\xE2\x80\x9D replaces a note you edited: look at the "
       "change and accept it, or leave it out"},
      {"notebook deleted",
       [&] {
         auto other = create_notebook(*store_, std::nullopt);
         std::string g = draft(other.value());
         section(g, {"A", "a"});
         exec("UPDATE explorations SET deleted_at = 4 WHERE id = ?1", {other.value()});
         return g;
       },
       "invalid input: the notebook this draft updates was deleted: restore it first, or discard "
       "the draft"},
      {"no writing request",
       [&] {
         // Here the approval fails on a query that finds no row rather than on a rule, and the
         // counts below must hold even so.
         std::string g = draft(std::nullopt, "Proposed", "", false);
         section(g, {"A", "a"});
         return g;
       },
       "database error: Query returned no rows"},
      {"missing", [] { return std::string("nope"); }, "not found: conversion nope"},
  };
  for (const Case& c : cases) {
    std::string g = c.make();
    // Counted after make, which writes rows of its own; counted earlier, those would be taken for
    // traces of the refused approval.
    int64_t changes_before = changes();
    int64_t notes_before = scalar("SELECT COUNT(*) FROM exploration_notes");
    EXPECT_EQ(refusal(g), c.refusal) << c.name;
    EXPECT_EQ(changes(), changes_before) << c.name;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_notes"), notes_before) << c.name;
  }
}

TEST(CheckActor, IdentitiesOfWhatAnAiWrites) {
  struct Case {
    store::ActorKind kind;
    std::string identity;
    std::string outcome;
  };
  std::string long_id(200, 'x');
  // Identities are trimmed first, so blank text counts as missing. The limit falls between 200 and
  // 201 characters. A newline and U+0085, the bytes C2 85, both break the one-line rule; that
  // literal is split because the hex escape would otherwise take in the 1 after it.
  const Case cases[] = {
      {store::ActorKind::Assistant, "  openai/gpt  ", "openai/gpt"},
      {store::ActorKind::Assistant, " \t", "invalid input: an assistant must say who it is"},
      {store::ActorKind::Integration, "", "invalid input: an integration must say who it is"},
      {store::ActorKind::Agent, long_id, long_id},
      {store::ActorKind::Agent, long_id + "y",
       "invalid input: an actor identity is at most 200 characters, on one line"},
      {store::ActorKind::Import, "two\nlines",
       "invalid input: an actor identity is at most 200 characters, on one line"},
      {store::ActorKind::Import,
       "c\xC2\x85"
       "1",
       "invalid input: an actor identity is at most 200 characters, on one line"},
  };
  for (const Case& c : cases) {
    auto r = check_actor(c.kind, c.identity);
    EXPECT_EQ(r.ok() ? r.value().identity : r.error().message(), c.outcome) << c.identity;
  }
  // 200 characters of two bytes each are still 200 characters.
  std::string wide;
  // Each pass adds one character of two bytes, so the text reaches 400 bytes, and a limit counted
  // in bytes would refuse it.
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(check_actor(store::ActorKind::Assistant, wide).ok());
}

}  // namespace
}  // namespace qm::services::testing
