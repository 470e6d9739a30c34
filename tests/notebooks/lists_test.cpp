// The notebook list and the notebooks of a context: the search filter with its escapes, the
// counts, the last work that orders both, and the other contexts a notebook also comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "notebooks/notebook_fixture.h"
#include "services/notebooks/notebook_lists.h"

namespace qm::services::testing {
namespace {

// Makes notebooks in the test vault and compares what search_notebook_list and
// list_context_notebooks answer with expected titles, counts and ids. Both answers put the latest
// work first, so where order matters a test calls set_clock before creating each notebook. Titles,
// and states such as a deleted context or a removed source row, are written straight into the
// tables with exec. SetUp gives each test its own context in ctx_, which the thoughts and sources
// then refer to.
class NotebookListTest : public NotebookTest {
 protected:
  void SetUp() override {
    NotebookTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check
    // make_context could run on a half-made vault.
    if (HasFatalFailure()) return;
    ctx_ = make_context("Work");
  }
  std::string titled(const std::string& title) {
    const std::string id = notebook();
    // This leaves updated_at alone, so the notebook keeps its creation time and with it its place
    // in the list.
    exec("UPDATE explorations SET title = ?2 WHERE id = ?1", {id, title});
    return id;
  }
  // The titles the list answers, in its order.
  std::vector<std::string> titles(const std::optional<std::string>& query) {
    auto list = search_notebook_list(*store_, query, std::nullopt);
    EXPECT_TRUE(list.ok()) << list.error().message();
    std::vector<std::string> out;
    if (list.ok()) {
      for (const auto& n : list.value()) out.push_back(n.title);
    }
    return out;
  }
  std::string ctx_;
};

TEST_F(NotebookListTest, TheQueryMatchesTitlesNoteTitlesAndLinkedThoughtsWithItsWildcardsEscaped) {
  set_clock(1'000'000);
  titled("100% sure");
  set_clock(1'000'001);
  titled("snake_case");
  set_clock(1'000'002);
  titled("back\\slash");
  set_clock(1'000'003);
  const std::string plain = titled("Plain");
  set_clock(1'000'004);
  const std::string by_note = titled("Holder");
  note(by_note, "Inner TOPIC");
  Note body_only = note(by_note, "x");
  // The word stands only in a note's body, and the query "secret" finds nothing: note titles are
  // searched, bodies are not.
  ASSERT_TRUE(save_note(*store_, body_only.id, {std::nullopt, "secret", std::nullopt}, true).ok());
  set_clock(1'000'005);
  const std::string by_thought = titled("Linked");
  ASSERT_TRUE(
      link_thought(*store_, by_thought, add(ctx_, EntryKind::Thought, "topic here").id).ok());
  Entry gone = add(ctx_, EntryKind::Thought, "vanished words");
  ASSERT_TRUE(link_thought(*store_, by_thought, gone.id).ok());
  ASSERT_TRUE(delete_entry(*store_, gone.id).ok());
  Entry unlinked = add(ctx_, EntryKind::Thought, "unlinked words");
  // The clock stands at 1'000'005 here, yet the cases below keep Plain behind Holder, made at
  // 1'000'004: linking and unlinking do not move a notebook up.
  ASSERT_TRUE(link_thought(*store_, plain, unlinked.id).ok());
  ASSERT_TRUE(unlink_thought(*store_, plain, unlinked.id).ok());
  set_clock(1'000'006);
  // This title contains "topic" and has the latest time, so it would head that query's answer if
  // deleted notebooks were listed.
  ASSERT_TRUE(delete_notebook(*store_, titled("deleted topic")).ok());

  struct Case {
    std::optional<std::string> query;
    std::vector<std::string> titles;
  };
  // Unescaped, "%" and "_" would act as SQL wildcards and match every title instead of one. Blanks
  // round a query are dropped, and a query of blanks alone lists everything, as no query does.
  const std::vector<Case> cases = {
      {"%", {"100% sure"}},
      {"_", {"snake_case"}},
      {"\\", {"back\\slash"}},
      {"e_c", {"snake_case"}},
      {"  topic ", {"Linked", "Holder"}},
      {"secret", {}},
      {"vanished", {}},
      {"unlinked", {}},
      {"   ", {"Linked", "Holder", "Plain", "back\\slash", "snake_case", "100% sure"}},
      {std::nullopt, {"Linked", "Holder", "Plain", "back\\slash", "snake_case", "100% sure"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(titles(c.query), c.titles) << c.query.value_or("(none)");
  }
  // The trimmed query a\%_b gets a backslash before its backslash, its percent sign and its
  // underscore, giving a\\\%\_b. The bare percent signs at both ends then let it match anywhere in
  // a text.
  EXPECT_EQ(notebook_search_pattern(std::string(" a\\%_b ")), "%a\\\\\\%\\_b%");
}

TEST_F(NotebookListTest, ItemsCountLiveRowsAndTellWhetherTheThoughtIsLinked) {
  Entry thought = add(ctx_, EntryKind::Thought, "t");
  const std::string linked = notebook(thought.id);
  Note n = note(linked, "second");
  note(linked, "third");
  ASSERT_TRUE(delete_note(*store_, n.id).ok());
  ASSERT_TRUE(link_thought(*store_, linked, add(ctx_, EntryKind::Thought, "u").id).ok());
  const std::string other = notebook();
  ASSERT_TRUE(set_notebook_in_knowledge(*store_, other, false).ok());

  auto with = search_notebook_list(*store_, std::nullopt, thought.id);
  ASSERT_TRUE(with.ok());
  ASSERT_EQ(with->size(), 2u);
  // No clock is set between the two notebooks, so their order is not relied on and the items are
  // told apart by id.
  const NotebookListItem& a = with->at(0).id == linked ? with->at(0) : with->at(1);
  const NotebookListItem& b = with->at(0).id == linked ? with->at(1) : with->at(0);
  EXPECT_EQ(a.notes, 2);
  EXPECT_EQ(a.thoughts, 2);
  EXPECT_TRUE(a.linked);
  EXPECT_TRUE(a.in_knowledge);
  EXPECT_FALSE(b.linked);
  EXPECT_FALSE(b.in_knowledge);
  auto without = search_notebook_list(*store_, std::nullopt, std::nullopt);
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(std::none_of(without->begin(), without->end(),
                           [](const NotebookListItem& i) { return i.linked; }));
}

// Times rise from n0 to n101, so a list of 100 with the latest first runs from n101 to n2 and
// drops n0 and n1.
TEST_F(NotebookListTest, WorkOnANoteMovesItsNotebookUpAndTheListStopsAt100) {
  for (int i = 0; i < 102; ++i) {
    set_clock(1'000'000 + i);
    titled("n" + std::to_string(i));
  }
  auto first = search_notebook_list(*store_, std::nullopt, std::nullopt);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 100u);
  EXPECT_EQ(first->front().title, "n101");
  EXPECT_EQ(first->back().title, "n2");

  // n0 is outside the first 100, so its id comes from the table. The save below brings it to the
  // front, which shows that the order is worked out before the list is cut.
  const std::string oldest = text("SELECT id FROM explorations WHERE title = 'n0'").value();
  set_clock(5'000'000);
  ASSERT_TRUE(
      save_note(*store_, first_note(oldest), {"x", std::nullopt, std::nullopt}, false).ok());
  EXPECT_EQ(titles(std::nullopt).front(), "n0");
  EXPECT_EQ(search_notebook_list(*store_, std::nullopt, std::nullopt)->front().updated_at,
            5'000'000);

  const std::string next = text("SELECT id FROM explorations WHERE title = 'n1'").value();
  set_clock(6'000'000);
  ASSERT_TRUE(delete_note(*store_, first_note(next)).ok());
  EXPECT_EQ(titles(std::nullopt).front(), "n1") << "a deleted note's last change counts";

  // Equal work: the larger id first.
  exec("UPDATE explorations SET updated_at = 7000000 WHERE title IN ('n5', 'n6')");
  // 7'000'000 is later than the times used above, so n5 and n6 lead the list, and their notes, set
  // back to 1, cannot break the tie.
  exec(
      "UPDATE exploration_notes SET updated_at = 1 WHERE exploration_id IN (SELECT id FROM "
      "explorations WHERE title IN ('n5', 'n6'))");
  auto ties = search_notebook_list(*store_, std::nullopt, std::nullopt);
  ASSERT_TRUE(ties.ok());
  EXPECT_GT(ties->at(0).id, ties->at(1).id);
}

TEST_F(NotebookListTest, AContextListsTheNotebooksThatTouchItWithTheirOtherContexts) {
  const std::string zed = make_context("Zed");
  const std::string also = make_context("Also");
  const std::string twin = make_context("Also");
  const std::string dead = make_context("Dead");
  const std::string shelved = make_context("Shelved");

  Entry mine = add(ctx_, EntryKind::Thought, "mine");
  set_clock(1'000'100);
  const std::string by_link = notebook(mine.id);
  ASSERT_TRUE(link_thought(*store_, by_link, add(zed, EntryKind::Thought, "z").id).ok());
  ASSERT_TRUE(link_thought(*store_, by_link, add(also, EntryKind::Thought, "a").id).ok());
  ASSERT_TRUE(link_thought(*store_, by_link, add(twin, EntryKind::Thought, "b").id).ok());
  ASSERT_TRUE(link_thought(*store_, by_link, add(dead, EntryKind::Thought, "d").id).ok());
  ASSERT_TRUE(link_thought(*store_, by_link, add(shelved, EntryKind::Thought, "s").id).ok());
  exec("UPDATE contexts SET deleted_at = 9 WHERE id = ?1", {dead});
  archive(shelved);

  // Only through a deleted thought of the context.
  set_clock(1'000'200);
  Entry deleted = add(ctx_, EntryKind::Thought, "deleted");
  const std::string by_deleted = notebook(deleted.id);
  ASSERT_TRUE(delete_entry(*store_, deleted.id).ok());

  // Through a source context row and through a note's source.
  set_clock(1'000'300);
  const std::string by_source = notebook();
  exec(
      "INSERT INTO exploration_contexts(id, exploration_id, context_id, created_at, updated_at) "
      "VALUES ('ec1', ?1, ?2, 1, 1)",
      {by_source, ctx_});
  set_clock(1'000'400);
  const std::string by_note_source = notebook();
  // The notebook's only note is deleted before it gets its source, and the notebook is still
  // listed through it. first_note finds the row because its query does not look at deleted_at.
  exec("UPDATE exploration_notes SET deleted_at = 5 WHERE exploration_id = ?1", {by_note_source});
  exec(
      "INSERT INTO exploration_note_sources(id, note_id, source_type, source_id, context_id, "
      "created_at) VALUES ('s1', ?1, 'entry', 'e', ?2, 1)",
      {first_note(by_note_source), ctx_});

  // Not this context's: a removed source row, and a deleted notebook.
  const std::string removed = notebook();
  exec(
      "INSERT INTO exploration_contexts(id, exploration_id, context_id, created_at, updated_at, "
      "deleted_at) VALUES ('ec2', ?1, ?2, 1, 1, 2)",
      {removed, ctx_});
  // It is linked to a live thought of the context, so only its own deletion keeps it off the list.
  const std::string gone = notebook(mine.id);
  ASSERT_TRUE(delete_notebook(*store_, gone).ok());

  auto list = list_context_notebooks(*store_, ctx_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> ids;
  for (const auto& n : list.value()) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{by_note_source, by_source, by_deleted, by_link}));
  const ContextNotebook& linked = list->back();
  // Names are sorted, not in link order. Both contexts called Also appear, as equal names are not
  // merged. The archived context stays, while the deleted one and the context being listed are
  // left out.
  EXPECT_EQ(linked.also_from, (std::vector<std::string>{"Also", "Also", "Shelved", "Zed"}));
  EXPECT_EQ(linked.notes, 1);
  EXPECT_TRUE(linked.in_knowledge);
  EXPECT_EQ(list->front().notes, 0) << "its only note is deleted";
  EXPECT_TRUE(list->front().also_from.empty());

  auto none = list_context_notebooks(*store_, "no such context");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace qm::services::testing
