// What a request's material reads like, line by line, from the rows as they are now.
#include "services/conversion/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entries/vault.h"

namespace qm::services::testing {
namespace {

// Pins the exact text that stored rows turn into when a request's material is rendered. Tests
// insert rows through the fixture, adjust columns with direct SQL, wrap the row ids in Item
// values, and point at those items by index from Line values. The free functions render_units and
// render_line then read the database, and the result is compared whole, including indentation and
// newlines. The last test runs the same lines through a reusable LineRenderer and expects the same
// output as the free functions.
class RenderTest : public VaultTest {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so the check here keeps
  // make_context from running on a half-built fixture.
  void SetUp() override {
    VaultTest::SetUp();
    if (HasFatalFailure()) return;
    ctx = make_context("Garden");
  }

  // Builds the in-memory side only: the entry row must already exist, unless the test wants a
  // missing source. The tag is what appears in square brackets in the output.
  Item thought_item(const std::string& id, std::string tag = "t1") {
    return Item{std::move(tag), "entry", id, 1, {ctx}, "", false, false};
  }
  Item item_of(const std::string& type, const std::string& id, std::string tag) {
    return Item{std::move(tag), type, id, 1, {ctx}, "", false, false};
  }

  // A failed rendering is recorded without stopping the test, and the empty string returned then
  // makes the caller's comparison fail too. Line order in the argument is output order.
  std::string render(const std::vector<Item>& items, const std::vector<Line>& lines,
                     uint64_t cap = kNoCap) {
    auto r = render_units(db(), items, lines, cap);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? r.value() : std::string();
  }
  // The line's item index is overwritten with 0, because the list holds a single item. Callers
  // therefore only choose depth, answer and continued.
  std::string one(const Item& item, ItemLine line = {}, uint64_t cap = kNoCap) {
    line.item = 0;
    return render({item}, {line}, cap);
  }
  // Gives "ok" instead of the rendered text on success, so a table of cases can hold either
  // outcome as a plain string.
  std::string failure(const std::vector<Item>& items, const Line& line) {
    auto r = render_line(db(), items, line, kNoCap);
    return r.ok() ? std::string("ok") : r.error().message();
  }

  // Takes the id of an existing notebook and returns the new note's id. The title and body are
  // stored untouched, so padding a test passes in reaches the renderer.
  std::string note(const std::string& notebook, const std::string& title, const std::string& body) {
    std::string id = store::new_id();
    exec(
        "INSERT INTO exploration_notes(id, exploration_id, title, body, position, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, 0, 1, 1)",
        {id, notebook, title, body});
    return id;
  }
  std::string notebook(const std::string& title) {
    std::string id = store::new_id();
    exec("INSERT INTO explorations(id, title, created_at, updated_at) VALUES (?1, ?2, 1, 1)",
         {id, title});
    return id;
  }
  // Leaving note_text empty stores an empty note, and the rendering then has no "Note:" line.
  std::string reference(const std::string& kind, const std::string& title,
                        const std::string& locator, const std::string& note_text = "") {
    std::string id = store::new_id();
    exec(
        "INSERT INTO refs(id, context_id, kind, title, locator, note, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1)",
        {id, ctx, kind, title, locator, note_text});
    return id;
  }

  std::string ctx;
};

// The label depends on kind, state and flags together. An open question with in_progress set reads
// "Question (in progress)", and a resolved one reads "Question (answered)", while a resolved fact
// falls back to the plain state name, "Fact (resolved)".
TEST_F(RenderTest, ThoughtLabelsFollowKindStateAndFlags) {
  // The three flags are in the order the rows below fill them. The first two are stored in the
  // entry, but answer belongs to the line being rendered.
  struct Case {
    EntryKind kind;
    const char* state;
    bool considered, in_progress, answer;
    const char* label;
  };
  const Case cases[] = {
      {EntryKind::Thought, "open", false, false, false, "Thought"},
      {EntryKind::Thought, "open", true, false, false, "Thought (addressed)"},
      {EntryKind::Observation, "open", false, false, false, "Observation"},
      {EntryKind::Question, "open", false, false, false, "Question (open)"},
      {EntryKind::Question, "open", false, true, false, "Question (in progress)"},
      {EntryKind::Question, "resolved", false, false, false, "Question (answered)"},
      {EntryKind::Action, "open", false, false, false, "Task (not done)"},
      {EntryKind::Action, "open", false, true, false, "Task (in progress)"},
      {EntryKind::Action, "resolved", false, false, false, "Task (done)"},
      {EntryKind::Decision, "open", false, false, false, "Decision"},
      {EntryKind::Insight, "open", false, false, false, "Insight"},
      {EntryKind::Fact, "resolved", false, false, false, "Fact (resolved)"},
      {EntryKind::Decision, "dropped", false, false, false, "Decision (dropped)"},
      {EntryKind::Question, "superseded", false, false, false, "Question (superseded)"},
      {EntryKind::Question, "resolved", false, false, true, "Answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Entry e = add(ctx, c.kind, "Body");
    // Kind is set by add, while state and both flags are written here, so combinations can be
    // tested without going through whatever steps normally lead to them.
    exec("UPDATE entries SET state = ?2, considered = ?3, in_progress = ?4 WHERE id = ?1",
         {e.id, std::string(c.state), int64_t{c.considered}, int64_t{c.in_progress}});
    // The answer flag replaces the whole label: the last case is a resolved question, yet it reads
    // "Answer" and not "Question (answered)".
    EXPECT_EQ(one(thought_item(e.id), ItemLine{0, 0, c.answer, false}),
              std::string("- [t1] ") + c.label + ": Body");
  }
}

// The cap counts characters of the body and adds the cut mark only when something was dropped:
// five characters under a cap of 5 stay whole, under a cap of 4 they become "abcd" plus the mark.
TEST_F(RenderTest, ThoughtBodiesAreCutIndentedAndContinued) {
  Entry e = add(ctx, EntryKind::Thought, "abcde");
  EXPECT_EQ(one(thought_item(e.id), {}, 5), "- [t1] Thought: abcde");
  EXPECT_EQ(one(thought_item(e.id), {}, 4), "- [t1] Thought: abcd… [cut short]");
  // Characters, not bytes.
  Entry wide = add(ctx, EntryKind::Thought, "ééé");
  // Each é takes two bytes in UTF-8, so a cap counted in bytes would cut this six-byte body.
  EXPECT_EQ(one(thought_item(wide.id), {}, 3), "- [t1] Thought: ééé");

  Entry multi = add(ctx, EntryKind::Decision, "first\nsecond\nthird");
  exec("UPDATE entries SET rationale = ?2 WHERE id = ?1", {multi.id, std::string("why\nbecause")});
  // Depth 2 gives four spaces before the dash. Later body lines and the reason get six, two more,
  // so that they line up under the text after the dash.
  EXPECT_EQ(one(thought_item(multi.id), ItemLine{0, 2, false, false}),
            "    - [t1] Decision: first\n      second\n      third\n      Why: why\n      because");

  // A continuation shows the first body line only, at most 200 characters, never the reason.
  Entry q = add(ctx, EntryKind::Question, std::string(250, 'q') + "\nmore");
  exec("UPDATE entries SET rationale = 'reason' WHERE id = ?1", {q.id});
  // The 200-character limit applies here even though no cap was passed. The 250 q's lose their
  // last 50, and the second line is left out.
  EXPECT_EQ(one(thought_item(q.id), ItemLine{0, 1, false, true}),
            "  - [t1] (continued) Question (open): " + std::string(200, 'q') + "… [cut short]");
}

TEST_F(RenderTest, AQuestionWithItsAnswerUnderADayHeading) {
  Entry q = add(ctx, EntryKind::Question, "Which soil?");
  exec("UPDATE entries SET state = 'resolved' WHERE id = ?1", {q.id});
  Entry a = add(ctx, EntryKind::Thought, "Loam.");
  // Each line is joined to the next by one newline, with none at the end. The answer's depth of 1
  // is what puts it under the question; the answer flag only changes its label.
  EXPECT_EQ(render({thought_item(q.id, "t1"), thought_item(a.id, "t2")},
                   {HeadingLine{"2024-03-05"}, ItemLine{0, 0, false, false},
                    ItemLine{1, 1, true, false}}),
            "### 2024-03-05\n- [t1] Question (answered): Which soil?\n  - [t2] Answer: Loam.");
}

TEST_F(RenderTest, ContextsNotesAndReferences) {
  // This first look has just a title, so no other field gets a line. The same Item is rendered
  // again after the row changes, which shows that the text comes from the row and not from the
  // Item.
  const Item context = item_of("context", ctx, "c1");
  EXPECT_EQ(one(context), "[c1] Context “Garden”");
  exec(
      "UPDATE contexts SET title = '  Garden  ', description = ' plan\nbeds ', next_action = "
      "'dig', scratchpad = '   ', finished = 'abandoned', outcome = 'moved' WHERE id = ?1",
      {ctx});
  // Titles and descriptions lose their outer spaces, later description lines are indented by two,
  // and the scratchpad of three spaces counts as empty and gets no line.
  EXPECT_EQ(one(context),
            "[c1] Context “Garden”\nDescription: plan\n  beds\nNext action: dig\nFinished: "
            "abandoned\nOutcome: moved");

  const std::string nb = notebook("Plants");
  const std::string titled = note(nb, " Roses ", "red\nwhite");
  const std::string untitled = note(nb, "  ", " body ");
  // The note's title is trimmed and its body starts on a line of its own, two spaces deeper than
  // the dash: at depth 1 that makes four.
  EXPECT_EQ(one(item_of("exploration_note", titled, "n1"), ItemLine{0, 1, false, false}),
            "  - [n1] Note “Roses”:\n    red\n    white");
  // A blank title drops the quotes entirely. The body keeps its own spaces, so the three before
  // "body" are two of indentation and one from the row.
  EXPECT_EQ(one(item_of("exploration_note", untitled, "n2")), "- [n2] Note:\n   body ");

  const std::string long_url = "https://example.com/" + std::string(300, 'x');
  const std::string link = reference("url", " Docs ", " " + long_url + " ", "keep\nthis");
  // The address is trimmed but not cut: all 320 characters survive a cap of 10. Depth 3 has no
  // effect either, since a reference starts at the margin.
  EXPECT_EQ(one(item_of("ref", link, "r1"), ItemLine{0, 3, false, false}, 10),
            "- [r1] Link: Docs — " + long_url + "\n  Note: keep\n  this");
  const std::string text = reference("text", "Quote", " to be or not ");
  // Text of a reference does obey the cap, after trimming: the first five characters of "to be or
  // not" are "to be".
  EXPECT_EQ(one(item_of("ref", text, "r2"), {}, 5), "- [r2] Reference: Quote to be… [cut short]");
}

// Each kind of source gets a row that is deleted, moved or absent, and a line that needs that row
// must fail with a conflict instead of rendering stale or partial text.
TEST_F(RenderTest, SourcesThatChangedOrVanishedStopTheRendering) {
  Entry deleted = add(ctx, EntryKind::Thought, "gone");
  exec("UPDATE entries SET deleted_at = 5 WHERE id = ?1", {deleted.id});
  Entry moved = add(ctx, EntryKind::Thought, "moved");
  // A moved entry still has its row and is not marked deleted, so this covers moved_to being
  // checked separately from deleted_at.
  exec("UPDATE entries SET moved_to = ?2, moved_at = 5 WHERE id = ?1", {moved.id, ctx});
  const std::string nb = notebook("Plants");
  const std::string gone_note = note(nb, "x", "y");
  exec("UPDATE exploration_notes SET deleted_at = 5 WHERE id = ?1", {gone_note});
  const std::string gone_ref = reference("url", "x", "https://x");
  exec("UPDATE refs SET deleted_at = 5 WHERE id = ?1", {gone_ref});
  const std::string gone_ctx = make_context("Old");
  exec("UPDATE contexts SET deleted_at = 5 WHERE id = ?1", {gone_ctx});
  const std::string gone_nb = notebook("Gone");
  exec("UPDATE explorations SET deleted_at = 5 WHERE id = ?1", {gone_nb});

  struct Case {
    const char* name;
    Item item;
    Line line;
    const char* outcome;
  };
  // The notebook cases carry the moved thought as their item to show that a notebook line does not
  // look at the item list. The last case uses index 1 in a list of one, which is invalid input and
  // not a conflict.
  const std::vector<Case> cases = {
      {"deleted thought", thought_item(deleted.id), ItemLine{}, "conflict: source_changed"},
      {"moved thought", thought_item(moved.id), ItemLine{}, "conflict: source_changed"},
      {"missing thought", thought_item("nope"), ItemLine{}, "conflict: source_changed"},
      {"deleted note", item_of("exploration_note", gone_note, "n1"), ItemLine{},
       "conflict: source_changed"},
      {"deleted reference", item_of("ref", gone_ref, "r1"), ItemLine{}, "conflict: source_changed"},
      {"deleted context", item_of("context", gone_ctx, "c1"), ItemLine{},
       "conflict: source_changed"},
      {"missing context", item_of("context", "nope", "c1"), ItemLine{}, "conflict: source_changed"},
      {"deleted notebook shown", thought_item(moved.id), NotebookLine{gone_nb, true, false},
       "conflict: source_changed"},
      // Nothing is read for a notebook whose title is not shown.
      {"deleted notebook not shown", thought_item(moved.id), NotebookLine{gone_nb, false, true},
       "ok"},
      {"item outside the list", thought_item(moved.id), ItemLine{1, 0, false, false},
       "invalid input: a conversion names an item it does not have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure({c.item}, c.line), c.outcome);
  }
  // The second field of NotebookLine says whether the title is shown and the third whether this is
  // the notebook being updated. Both wordings work here although the notebook is deleted.
  EXPECT_EQ(render({}, {NotebookLine{gone_nb, false, true}, NotebookLine{gone_nb, false, false}}),
            "### The notebook being updated (its title is not included)\n### A notebook (its "
            "title is not included)");
  EXPECT_EQ(render({}, {NotebookLine{nb, true, true}, NotebookLine{nb, true, false}}),
            "### The notebook being updated: “Plants”\n### Notebook “Plants”");
  EXPECT_EQ(render({}, {}), "");
}

}  // namespace
// One renderer keeps its statements from line to line: every kind of line renders as it does
// alone, a line that fails leaves the next ones unharmed, and a change between two lines is
// seen by the second.
TEST_F(RenderTest, OneRendererForManyLines) {
  Entry a = add(ctx, EntryKind::Thought, "first");
  Entry q = add(ctx, EntryKind::Question, "second");
  const std::string nb = notebook("Book");
  // Item 2 names an entry that does not exist. The lines below skip it, so it fails only where the
  // loop asks for it.
  const std::vector<Item> items{thought_item(a.id, "t1"), thought_item(q.id, "t2"),
                                thought_item("nope", "t3"),
                                item_of("exploration_note", note(nb, "N", "body"), "n1"),
                                item_of("ref", reference("url", "Link", "https://x.test"), "r1")};
  const std::vector<Line> lines{NotebookLine{nb, true, false}, ItemLine{0, 0, false, false},
                                ItemLine{1, 1, false, false}, ItemLine{3, 0, false, false},
                                ItemLine{4, 0, false, false}};
  LineRenderer renderer(db());
  // The second round repeats every line after the failed one, which would expose a kept statement
  // left with old bindings or in mid-read.
  for (int round = 0; round < 2; ++round) {
    for (const Line& line : lines) {
      auto shared = renderer.render_line(items, line, kNoCap);
      auto alone = render_line(db(), items, line, kNoCap);
      // Fatal, because the next line takes both values.
      ASSERT_TRUE(shared.ok() && alone.ok());
      EXPECT_EQ(shared.value(), alone.value());
    }
    auto missing = renderer.render_line(items, ItemLine{2, 0, false, false}, kNoCap);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "conflict: source_changed");
  }
  // By now the renderer has read this entry twice, so a cached body would show "first" here.
  exec("UPDATE entries SET body = 'edited' WHERE id = ?1", {a.id});
  EXPECT_EQ(renderer.render_line(items, ItemLine{0, 0, false, false}, kNoCap).value(),
            "- [t1] Thought: edited");
  EXPECT_EQ(renderer.render_units(items, lines, kNoCap).value(), render(items, lines));
}

}  // namespace qm::services::testing
