// Notebooks: titles, making one from a thought, renaming with a revision check, filing in
// Knowledge, links to thoughts, and what a deleted notebook still allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notebooks/notebook_fixture.h"

namespace qm::services::testing {
namespace {

using store::ActorKind;

// The whole text is compared, the "invalid input: " prefix included, so a change to the wording
// breaks the deleted-notebook test for delete, rename, filing, link and unlink alike.
constexpr const char* kDeleted =
    "invalid input: this notebook was deleted: restore it from Recently deleted";

// Adds one context titled "Work" to the shared notebook fixture. The tests read changes() before
// and after a call to tell a real write from a call that succeeds without writing, and compare
// outcome(), which is "ok" or the full error text.
class NotebookServiceTest : public NotebookTest {
 protected:
  void SetUp() override {
    NotebookTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // make_context would run on a half-built fixture.
    if (HasFatalFailure()) return;
    ctx_ = make_context("Work");
  }
  std::string ctx_;
};

// Counts copies, not bytes: repeat("é", 200) is 200 characters but 400 bytes in UTF-8. An n of
// zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NotebookTitle, UserTitlesAreOneTrimmedLineOfAtMost200Characters) {
  struct Case {
    std::string given;
    std::string title;
  };
  // A line break and the blanks around it become one space, and a title with nothing left gets the
  // default name. The limit counts characters, so 201 "é" lose one. Trimming comes before the cut:
  // 199 "a" plus " b" is 201 characters, and cutting to 200 leaves a trailing space that stays.
  // The last row shows that trimming is not limited to ASCII blanks.
  const std::vector<Case> cases = {
      {"  Plans  ", "Plans"},
      {"one\n  two \r\nthree\rfour", "one two three four"},
      {"\n \t\r\n", "Untitled notebook"},
      {"", "Untitled notebook"},
      {repeat("é", 201), repeat("é", 200)},
      {repeat("a", 199) + " b", repeat("a", 199) + " "},
      {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_notebook_title(c.given), c.title) << c.given;
}

TEST_F(NotebookServiceTest, ANotebookFromAThoughtIsTitledByItAndLinkedToIt) {
  // The text opens with a code fence. The fence line is passed over for the title, so the first
  // line inside it, "let x = 1;", is the one used.
  Entry thought = add(ctx_, EntryKind::Thought, "```\nlet x = 1;\n```\nmore");
  const int64_t before = changes();
  const std::string id = notebook(thought.id);
  auto nb = get_notebook(db(), id, kViewBodyChars);
  ASSERT_TRUE(nb.ok());
  EXPECT_EQ(nb->title, "let x = 1;");
  // A new notebook starts with one untitled note at position 0. The size checks are ASSERTs
  // because the lines after them index the vectors.
  ASSERT_EQ(nb->notes.size(), 1u);
  EXPECT_EQ(nb->notes[0].position, 0);
  EXPECT_EQ(nb->notes[0].title, "");
  ASSERT_EQ(nb->thoughts.size(), 1u);
  EXPECT_EQ(nb->thoughts[0].context_title, "Work");
  EXPECT_EQ(note_revisions(nb->notes[0].id), 1);
  // New notebooks are filed in Knowledge from the start, which the filing test relies on in its
  // first row.
  EXPECT_EQ(text("SELECT destination FROM explorations WHERE id = ?1", {id}), "knowledge");
  EXPECT_EQ(changes(), before + 3);  // notebook, note, link

  // Making a notebook from the same thought again gives a second notebook with its own link, not
  // the first one back.
  const std::string second = notebook(thought.id);
  EXPECT_NE(second, id);
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM exploration_thought_links WHERE thought_id = ?1", {thought.id}),
      2);

  // A missing thought must leave nothing behind: no change is recorded and the count stays at the
  // two notebooks made above.
  const int64_t at = changes();
  EXPECT_EQ(outcome(create_notebook(*store_, std::string("gone"))), "not found: entry gone");
  EXPECT_EQ(changes(), at);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM explorations"), 2);
}

TEST_F(NotebookServiceTest, RenamingComparesTheRevisionOnlyWhenTheTitleChanges) {
  const std::string id = notebook();
  const int64_t before = changes();
  // Revision 9 is wrong, since the stored one is 1, but the given title normalizes to the current
  // one. The call therefore succeeds before any comparison and leaves the revision at 1.
  auto same = rename_notebook(*store_, id, "  Untitled notebook\n", 9);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(same->rev, 1);
  EXPECT_EQ(changes(), before);

  // The same wrong revision now fails because "New" differs from the stored title.
  EXPECT_EQ(outcome(rename_notebook(*store_, id, "New", 9)),
            "conflict: notebook changed (have rev 9, stored rev 1)");
  auto renamed = rename_notebook(*store_, id, "New\nname", 1);
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->title, "New name");
  EXPECT_EQ(renamed->rev, 2);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(outcome(rename_notebook(*store_, "nope", "x", std::nullopt)),
            "not found: notebook nope");
}

TEST_F(NotebookServiceTest, OnlyTheUserFilesNotebooksAndOnlyChangesAreWritten) {
  const std::string id = notebook();
  struct Case {
    const char* name;
    ActorKind kind;
    bool in;
    bool closing;
    std::string outcome;
    int64_t new_changes;
  };
  // The rows run in order on one notebook, so each starts from what the last one left. The
  // assistant's row also has closing set and still gets the message about who may file, which
  // fixes the order of the two checks.
  const std::vector<Case> cases = {
      {"already in", ActorKind::User, true, false, "ok", 0},
      {"taken out", ActorKind::User, false, false, "ok", 1},
      {"already out", ActorKind::User, false, false, "ok", 0},
      {"someone else, before the closing check", ActorKind::Assistant, true, true,
       "invalid input: only you can add a notebook to Knowledge or take it out", 0},
      {"the user while closing", ActorKind::User, true, true,
       "invalid input: Quillmere is closing and is not saving anything new", 0},
      {"put back", ActorKind::User, true, false, "ok", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::Store who = as(c.kind, "");
    // Closing is set through store_ after `who` was made, and the fifth row still sees it: both
    // stores use the same shared state. It is cleared after the call so that the next row starts
    // with an open store.
    store_->shared->closing = c.closing;
    const int64_t before = changes();
    EXPECT_EQ(outcome(set_notebook_in_knowledge(who, id, c.in)), c.outcome);
    store_->shared->closing = false;
    EXPECT_EQ(changes(), before + c.new_changes);
  }
  // Revision 1 from creation, 2 from "taken out" and 3 from "put back". The unchanged and refused
  // rows do not raise it.
  EXPECT_EQ(scalar("SELECT rev FROM explorations WHERE id = ?1", {id}), 3);
  EXPECT_EQ(text("SELECT destination FROM explorations WHERE id = ?1", {id}), "knowledge");
}

TEST_F(NotebookServiceTest, APairKeepsOneRowThroughUnlinkingAndLinkingAgain) {
  const std::string id = notebook();
  Entry thought = add(ctx_, EntryKind::Question, "why?");
  // The two clock values differ so that the row read below shows which times were kept and which
  // were renewed.
  set_clock(2'000'000);
  ASSERT_TRUE(link_thought(*store_, id, thought.id).ok());
  const int64_t before = changes();
  ASSERT_TRUE(link_thought(*store_, id, thought.id).ok());
  EXPECT_EQ(changes(), before) << "an existing link records nothing";
  set_clock(3'000'000);
  ASSERT_TRUE(unlink_thought(*store_, id, thought.id).ok());
  EXPECT_EQ(outcome(unlink_thought(*store_, id, thought.id)),
            "not found: that thought is not linked to this notebook");
  // Linking again revives the old row. Revision 3 counts link, unlink and link, created_at stays
  // at the first link's 2000000, and updated_at moves to 3000000.
  ASSERT_TRUE(link_thought(*store_, id, thought.id).ok());
  EXPECT_EQ(text("SELECT rev || ' ' || created_at || ' ' || updated_at FROM "
                 "exploration_thought_links WHERE exploration_id = ?1",
                 {id}),
            "3 2000000 3000000");
  // The repeated link and the refused second unlink leave no entry, so three operations remain.
  EXPECT_EQ(text("SELECT group_concat(op, ',') FROM (SELECT op FROM change_log WHERE "
                 "entity_type = 'exploration_link' ORDER BY seq)"),
            "put,delete,put");

  // A deleted thought can be unlinked but not linked.
  ASSERT_TRUE(delete_entry(*store_, thought.id).ok());
  ASSERT_TRUE(unlink_thought(*store_, id, thought.id).ok());
  EXPECT_EQ(outcome(link_thought(*store_, id, thought.id)), "not found: entry " + thought.id);
}

TEST_F(NotebookServiceTest, ADeletedNotebookCanBeReadButNotWritten) {
  Entry thought = add(ctx_, EntryKind::Thought, "t");
  const std::string id = notebook(thought.id);
  ASSERT_TRUE(delete_notebook(*store_, id).ok());
  // Deleting raises the revision from 1 to 2 and logs it with the operation, so the newest log row
  // for this id reads "delete 2".
  EXPECT_EQ(text("SELECT op || ' ' || rev FROM change_log WHERE entity_id = ?1 ORDER BY seq "
                 "DESC LIMIT 1",
                 {id}),
            "delete 2");
  auto nb = get_notebook(db(), id, kViewBodyChars);
  ASSERT_TRUE(nb.ok());
  EXPECT_TRUE(nb->deleted);
  EXPECT_EQ(nb->notes.size(), 1u);
  EXPECT_EQ(nb->thoughts.size(), 1u);

  const int64_t before = changes();
  EXPECT_EQ(outcome(delete_notebook(*store_, id)), kDeleted);
  EXPECT_EQ(outcome(rename_notebook(*store_, id, "x", std::nullopt)), kDeleted);
  EXPECT_EQ(outcome(set_notebook_in_knowledge(*store_, id, false)), kDeleted);
  // This link already exists and would succeed without a change on a live notebook. The deleted
  // check comes first, so it is refused.
  EXPECT_EQ(outcome(link_thought(*store_, id, thought.id)), kDeleted);
  EXPECT_EQ(outcome(unlink_thought(*store_, id, thought.id)), kDeleted);
  EXPECT_EQ(changes(), before);
  // The revision of a deleted notebook can still be read. An unknown id comes back as a database
  // error here, not as "not found".
  EXPECT_EQ(outcome(notebook_rev(db(), id)), "ok");
  EXPECT_EQ(outcome(notebook_rev(db(), "nope")), "database error: Query returned no rows");
}

TEST_F(NotebookServiceTest, TheNotebookViewCutsThoughtBodiesAndFlagsTheirState) {
  Entry early = add(ctx_, EntryKind::Decision, repeat("é", 700));
  const std::string other = make_context("Other");
  // Makes `later` the younger thought. It is linked first below, so sorting by link order would
  // give the opposite result.
  set_clock(1'000'001);
  Entry later = add(other, EntryKind::Fact, "fact");
  const std::string id = notebook(later.id);
  ASSERT_TRUE(link_thought(*store_, id, early.id).ok());
  ASSERT_TRUE(delete_entry(*store_, later.id).ok());
  archive(other);

  auto nb = load_notebook_view(*store_, id);
  ASSERT_TRUE(nb.ok());
  ASSERT_EQ(nb->thoughts.size(), 2u);
  EXPECT_EQ(nb->thoughts[0].id, early.id) << "by the thought's creation time";
  // The view cuts the 700 characters to 600, counted in characters and not in bytes.
  EXPECT_EQ(nb->thoughts[0].body, repeat("é", 600));
  EXPECT_FALSE(nb->thoughts[0].deleted);
  EXPECT_TRUE(nb->thoughts[1].deleted);
  EXPECT_TRUE(nb->thoughts[1].context_archived);
  EXPECT_FALSE(nb->thoughts[1].context_deleted);

  // Both walks append to this list, so it shows how far the second one got.
  std::vector<std::string> walked;
  ASSERT_TRUE(walk_notebooks_for_export(db(), {id}, [&](const Notebook& n) -> CoreStatus {
                walked.push_back(n.id);
                EXPECT_EQ(n.thoughts[0].body, early.body) << "the export reads whole texts";
                return {};
              }).ok());
  // The walk goes in the order given and stops at the first missing id. The first `id` has been
  // visited by then and the third entry is not reached, so `walked` holds one id from each walk.
  EXPECT_EQ(outcome(walk_notebooks_for_export(db(), {id, "gone", id},
                                              [&](const Notebook& n) -> CoreStatus {
                                                walked.push_back(n.id);
                                                return {};
                                              })),
            "not found: notebook gone");
  EXPECT_EQ(walked, (std::vector<std::string>{id, id}));
}

}  // namespace
}  // namespace qm::services::testing
