// list_notebooks and read_notebook: which notebooks and notes a client sees, titles withheld,
// outlines, subtrees, paging and the size budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/mcp_fixture.h"

namespace qm::services::testing {

namespace {

// Shares two contexts, A and B, with the client and puts one thought in each. Tests build
// notebooks on both and then call exclude(b_) to see what is left for a client that reads A alone.
class NotebookToolsTest : public McpTest {
 protected:
  void SetUp() override {
    McpTest::SetUp();
    if (HasFatalFailure()) return;
    a_ = shared_context("A");
    b_ = shared_context("B");
    thought_a_ = add(a_, EntryKind::Thought, "from A").id;
    thought_b_ = add(b_, EntryKind::Thought, "from B").id;
  }
  // The extra arguments are pasted in before the closing brace, so they must start with a comma,
  // as in `,"limit":2`.
  json::Value read(const std::string& notebook_id, const std::string& more = "") {
    return ok("read_notebook", R"({"id":")" + notebook_id + "\"" + more + "}");
  }
  std::string a_, b_, thought_a_, thought_b_;
};

// Mixed shows how the two kinds of note differ. Its generated note cites only A and stays visible,
// while the user's note takes both contexts of the notebook and is withheld once B is excluded.
// That gives one visible and one withheld note, and the title becomes null.
TEST_F(NotebookToolsTest, ListsWhatIsVisibleNewestWorkFirst) {
  std::string whole = notebook("Whole");
  feed(whole, a_);
  note(whole, "mine", "user text");
  std::string mixed = notebook("Mixed");  // fed by A and B; B is then left out
  feed(mixed, a_);
  feed(mixed, b_);
  generated_note(mixed, "from a", "generated from A", {thought_a_});
  note(mixed, "user note", "needs every context of the notebook");
  std::string unfiled = notebook("Not in Knowledge", false);
  feed(unfiled, a_);
  note(unfiled, "n", "t");
  std::string all_hidden = notebook("Only B");
  generated_note(all_hidden, "from b", "generated from B", {thought_b_});
  exclude(b_);

  // An unknown argument is ignored here, whereas read_notebook refuses one. Mixed comes before
  // Whole because it was created later and has the higher updated_at.
  json::Value v = ok("list_notebooks", R"({"whatever":true})");
  EXPECT_EQ(json::dump(v), R"({"notebooks":[{"id":")" + mixed +
                               R"(","title":null,"visible_notes":1,"withheld_notes":1},{"id":")" +
                               whole +
                               R"(","title":"Whole","visible_notes":1,"withheld_notes":0}]})");
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{mixed, whole}));

  // A notebook with nothing visible, one outside Knowledge and an id that does not exist all get
  // the same words, so the refusal does not reveal which of them exists.
  EXPECT_EQ(refused("read_notebook", R"({"id":")" + all_hidden + R"("})"),
            "not found: no notebook with this id is shared with this client");
  EXPECT_EQ(refused("read_notebook", R"({"id":")" + unfiled + R"("})"),
            "not found: no notebook with this id is shared with this client");
  EXPECT_EQ(refused("read_notebook", R"({"id":"no such"})"),
            "not found: no notebook with this id is shared with this client");
}

// The note is the user's own and the notebook is fed by A alone, so excluding A hides the only
// note and the notebook leaves the list rather than showing with a count of zero.
TEST_F(NotebookToolsTest, NothingSharedListsNothing) {
  exclude(a_);
  exclude(b_);
  std::string nb = notebook("N");
  feed(nb, a_);
  note(nb, "n", "t");
  EXPECT_EQ(json::dump(ok("list_notebooks")), R"({"notebooks":[]})");
}

TEST_F(NotebookToolsTest, ListingStopsAtFiveHundredNotebooks) {
  // One transaction around all 1,503 inserts (three for each of 501 notebooks) instead of a commit
  // for each.
  exec("BEGIN");
  for (int i = 0; i < 501; ++i) {
    std::string nb = notebook("N" + std::to_string(i));
    feed(nb, a_);
    note(nb, "n", "t");
  }
  exec("COMMIT");
  json::Value v = ok("list_notebooks");
  // One notebook over the limit: the oldest, N0, is dropped, so the list runs from N500 at index 0
  // to N1 at index 499.
  ASSERT_EQ(v["notebooks"].size(), 500u);
  EXPECT_EQ(v["notebooks"][0]["title"], "N500");  // the newest work first
  EXPECT_EQ(v["notebooks"][499]["title"], "N1");
}

// Builds a chain three deep, Top over Child over Edited, with one note for each value of
// `written_by`: generated and unchanged, written by the user, and generated but changed
// afterwards.
TEST_F(NotebookToolsTest, ReadsNotesInOutlineOrderWithTheirSharedSources) {
  std::string nb = notebook("Plans");
  feed(nb, a_);
  feed(nb, b_);
  std::string top = generated_note(nb, "Top", "from both", {thought_a_, thought_b_});
  std::string child = note(nb, "Child", "user words", top);
  std::string edited = generated_note(nb, "Edited", "was generated", {thought_a_}, child);
  // Changes the body and leaves generated_hash as it was; that mismatch is what turns the note
  // into one edited by the user.
  exec("UPDATE exploration_notes SET body = 'changed by you' WHERE id = ?1", {edited});
  // A source without a context never shows.
  exec(
      "INSERT INTO exploration_note_sources(id, note_id, source_type, source_id, context_id, "
      "created_at) VALUES ('s-x', ?1, 'ref', 'r1', NULL, 99)",
      {top});

  json::Value v = read(nb);
  EXPECT_EQ(v["title"], "Plans");
  EXPECT_EQ(v["notes_total"], 3);
  EXPECT_EQ(v["withheld_notes"], 0);
  EXPECT_TRUE(v["next_cursor"].is_null());
  EXPECT_FALSE(v.contains("outline"));
  // Compares the whole note, which also shows that a top note has no `parent` key and that sources
  // come in the order they were cited. The last literal needs the R"~( delimiter because its text
  // contains a bracket followed by a quote, which would end a plain raw string.
  EXPECT_EQ(
      json::dump(v["notes"][0]),
      R"({"depth":0,"id":")" + top + R"(","sources":[{"context_id":")" + a_ + R"(","id":")" +
          thought_a_ + R"(","type":"thought"},{"context_id":")" + b_ + R"(","id":")" + thought_b_ +
          R"~(","type":"thought"}],"text":"from both","title":"Top","written_by":"a conversion (unchanged since)"})~");
  EXPECT_EQ(v["notes"][1]["parent"], top);
  EXPECT_EQ(v["notes"][1]["written_by"], "you");
  EXPECT_EQ(v["notes"][2]["depth"], 2);
  EXPECT_EQ(v["notes"][2]["written_by"], "a conversion, then edited by you");
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{nb}));

  // With B left out every note draws on B, so nothing of the notebook is readable any more.
  exclude(b_);
  // Edited cites only A, but since its body changed it counts as the user's note and takes the
  // notebook's contexts, A and B. Child does the same as a note the user wrote, and Top cites B
  // directly.
  EXPECT_EQ(refused("read_notebook", R"({"id":")" + nb + R"("})"),
            "not found: no notebook with this id is shared with this client");
}

// The tree is one over two over three, with four and five beside one at the top, so the outline
// order is the order of creation.
TEST_F(NotebookToolsTest, NoteSubtreesOutlinesAndPages) {
  std::string nb = notebook("Tree");
  feed(nb, a_);
  std::string n1 = note(nb, "one", "1111");
  std::string n2 = note(nb, "two", "22", n1);
  std::string n3 = note(nb, "three", "333", n2);
  std::string n4 = note(nb, "four", "4");
  note(nb, "five", "55555");

  // Naming note two returns it with everything under it, and `notes_total` counts that subtree (2)
  // and not the five notes of the notebook.
  json::Value sub = read(nb, R"(,"note_id":")" + n2 + "\"");
  EXPECT_EQ(strings(sub["notes"], "id"), (std::vector<std::string>{n2, n3}));
  EXPECT_EQ(sub["notes"][0]["parent"], n1);  // the named note keeps its visible parent
  EXPECT_EQ(sub["notes_total"], 2);

  json::Value outline = read(nb, R"(,"outline":true)");
  EXPECT_EQ(outline["outline"], true);
  // An outline entry gives the length of the text in place of the text: "1111" becomes
  // `text_chars` 4.
  EXPECT_EQ(json::dump(outline["notes"][0]),
            R"({"depth":0,"id":")" + n1 + R"(","text_chars":4,"title":"one","written_by":"you"})");

  // The cursor is the number of notes already passed in outline order. Two notes from the start
  // give "2"; from "4" only the fifth note is left, so there is no next cursor although the limit
  // is 2.
  json::Value first = read(nb, R"(,"limit":2)");
  EXPECT_EQ(strings(first["notes"], "id"), (std::vector<std::string>{n1, n2}));
  EXPECT_EQ(first["next_cursor"], "2");
  json::Value last = read(nb, R"(,"limit":2,"cursor":"4")");
  EXPECT_EQ(last["notes"].size(), 1u);
  EXPECT_TRUE(last["next_cursor"].is_null());
  // A leading plus is accepted and reads as 3, leaving notes four and five. The id of five was not
  // kept, so it is taken from index 4 of a full read.
  EXPECT_EQ(strings(read(nb, R"(,"cursor":"+3")")["notes"], "id"),
            (std::vector<std::string>{n4, strings(read(nb)["notes"], "id")[4]}));
  // A cursor equal to the number of notes is still valid and gives an empty last page, not an
  // error.
  json::Value past = read(nb, R"(,"cursor":"5")");
  EXPECT_TRUE(past["notes"].empty());
  EXPECT_TRUE(past["next_cursor"].is_null());
}

TEST_F(NotebookToolsTest, TheSizeBudgetSkipsNotesThatDoNotFit) {
  std::string nb = notebook("Sizes");
  feed(nb, a_);
  std::string big = note(nb, "", std::string(100'000, 'a'));
  std::string mid = note(nb, "", std::string(50'000, 'b'));
  std::string small = note(nb, "", std::string(10'000, 'c'));
  json::Value v = read(nb);
  // The 100,000 characters of the first note leave no room for 50,000 more, but the 10,000 after
  // that still fit. A note that is too big is passed over and counted; it does not end the page.
  EXPECT_EQ(strings(v["notes"], "id"), (std::vector<std::string>{big, small}));
  EXPECT_EQ(v["notes_not_shown_for_size"], 1);
  // Outlines count titles only.
  EXPECT_EQ(read(nb, R"(,"outline":true)")["notes"].size(), 3u);

  std::string huge = notebook("Huge");
  feed(huge, a_);
  note(huge, "", std::string(200'000, 'x'));
  note(huge, "", "tiny");
  // A note of 200,000 characters next to one of four: one comes back and the other is counted. The
  // checks hold the two counts and not which note was returned.
  json::Value h = read(huge);
  EXPECT_EQ(h["notes"].size(), 1u);
  EXPECT_EQ(h["notes_not_shown_for_size"], 1);
  (void)mid;
}

TEST_F(NotebookToolsTest, ReadNotebookArgumentRules) {
  std::string nb = notebook("Rules");
  feed(nb, a_);
  note(nb, "n", "t");
  std::string other = notebook("Other");
  feed(other, a_);
  // Readable through its own notebook, so its refusal below shows that `note_id` must belong to
  // the notebook named by `id`.
  std::string foreign = note(other, "elsewhere", "t");
  std::string hidden_nb = notebook("Hidden notes");
  feed(hidden_nb, a_);
  // The visible note keeps this notebook readable; without it the refusal would be about the
  // notebook and not about the hidden note.
  generated_note(hidden_nb, "seen", "t", {thought_a_});
  std::string hidden = generated_note(hidden_nb, "unseen", "t", {thought_b_});
  exclude(b_);
  // Each pair is the raw arguments and the complete message. Blank text counts as a missing `id`,
  // both 0 and 201 fall just outside the limit's range, and a cursor of the wrong form gets
  // another message than an empty one. A hidden note and one from another notebook are refused in
  // the same words.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":")" + nb + R"(","page":1})",
       "invalid input: read_notebook has no argument `page` (it takes: id, note_id, outline, "
       "limit, cursor)"},
      {R"({"id":"  "})", "invalid input: `id` is required"},
      {R"({"id":")" + nb + R"(","outline":"yes"})",
       "invalid input: `outline` must be true or false"},
      {R"({"id":")" + nb + R"(","limit":0})",
       "invalid input: `limit` must be a whole number from 1 to 200"},
      {R"({"id":")" + nb + R"(","limit":201})",
       "invalid input: `limit` must be a whole number from 1 to 200"},
      {R"({"id":")" + nb + R"(","cursor":""})", "invalid input: `cursor` must be non-empty text"},
      {R"({"id":")" + nb + R"(","cursor":"3a"})",
       "invalid input: `cursor` is not one this server gave"},
      {R"({"id":")" + nb + R"(","cursor":"-1"})",
       "invalid input: `cursor` is not one this server gave"},
      {R"({"id":")" + nb + R"(","note_id":7})", "invalid input: `note_id` must be non-empty text"},
      {R"({"id":")" + nb + R"(","note_id":")" + foreign + R"("})",
       "not found: no note with this id is shared with this client"},
      {R"({"id":")" + hidden_nb + R"(","note_id":")" + hidden + R"("})",
       "not found: no note with this id is shared with this client"},
  };
  for (const auto& [args, message] : cases)
    EXPECT_EQ(refused("read_notebook", args), message) << args;
}

}  // namespace
}  // namespace qm::services::testing
