// What a run reads of its contexts and notebooks, how it is arranged into units, and what is
// left out and why.
#include <gtest/gtest.h>

#include "conversion/plan/material_fixture.h"

namespace qm::services::testing {
namespace {

// Writes contexts, thoughts, references and notebooks through the fixture, gathers them, and
// compares the result as short strings, so that order, grouping and omissions show in one
// comparison. Context items lead the material; thoughts, references and notes follow in the order
// of the units that hold them, which is why the checks can address items by position. Rows have to
// be in place before the gathering that should see them. Checks that delete a row or switch a
// context off come last in their test, because they make a further gathering fail.
std::vector<std::string> tags(const ConversionMaterial& m) {
  std::vector<std::string> out;
  for (const Item& i : m.items) out.push_back(i.tag);
  return out;
}

// Keeps one string per context in the material's own order, so a context taken twice or in the
// wrong place fails the comparison just as a wrong standing does.
std::vector<std::string> standings(const ConversionMaterial& m) {
  std::vector<std::string> out;
  for (const MaterialContext& c : m.contexts)
    out.push_back(c.title + ":" + std::string(code_of(c.standing)));
  return out;
}

// Five thoughts are gathered and a sixth is left out as moved. Two calendar days are used so that
// a heading has to appear twice and be omitted twice.
TEST_F(MaterialTest, ThoughtsBecomeOneUnitPerRootWithADayHeadingWhenTheDayChanges) {
  const Entry q = at(kMarch5 + 1000, ctx, EntryKind::Question, "Which soil?");
  const Entry r1 = at(kMarch5 + 2000, ctx, EntryKind::Decision, "Raised beds");
  // An answer hangs under its question, whatever its parent.
  const Entry a = at(kMarch5 + 3000, ctx, EntryKind::Thought, "Loam", r1.id);
  // The answer was written with r1 as its parent, so the link and the parent disagree. The link
  // must win: the thought appears under q and r1 stands alone.
  answers(a, q);
  const Entry r2 = at(kMarch5 + kDay, ctx, EntryKind::Fact, "Frost on the 6th");
  // A resolved fact drops out of the coverage check, which is why its flag below is false although
  // its kind would qualify.
  exec("UPDATE entries SET state = 'resolved' WHERE id = ?1", {r2.id});
  const Entry moved = at(kMarch5 + kDay + 1, ctx, EntryKind::Thought, "Elsewhere now");
  // A thought whose parent moved away becomes a root.
  const Entry orphan = at(kMarch5 + kDay + 2, ctx, EntryKind::Thought, "Left behind", moved.id);
  // The target of the move is the same context, yet the row is still left out: having moved_to set
  // is what counts here, not where it points.
  exec("UPDATE entries SET moved_to = ?2, moved_at = 5 WHERE id = ?1", {moved.id, ctx});

  ConversionMaterial m = gathered({});
  // Tags follow the arranged order, not the order of writing: the answer takes t2 ahead of r1,
  // which was written before it.
  EXPECT_EQ(tags(m), (std::vector<std::string>{"c1", "t1", "t2", "t3", "t4", "t5"}));
  EXPECT_EQ(describe(m.items, m.context_unit), "c1");
  // In these strings "h:" is a heading, "+1" the depth below the root and "a" marks an answer. So
  // t2+1a is an answer one level under t1, and t3 has no heading because its day is that of the
  // unit before it.
  EXPECT_EQ(describe_units(m),
            (std::vector<std::string>{"h:2024-03-05 t1 t2+1a", "t3", "h:2024-03-06 t4", "t5"}));
  std::vector<std::optional<std::string>> days;
  // A unit carries its day even when it shows no heading, so t3 and t5 still have a date.
  for (const Unit& u : m.units) days.push_back(u.day);
  EXPECT_EQ(days, (std::vector<std::optional<std::string>>{"2024-03-05", "2024-03-05", "2024-03-06",
                                                           "2024-03-06"}));
  // The context item sits at index 0, so thought tN is found at items[N].
  EXPECT_EQ(m.items[2].id, a.id);
  EXPECT_EQ(m.items[5].id, orphan.id);
  // Coverage is checked for open questions, decisions and facts that are not answers.
  std::vector<bool> coverage;
  for (const Item& i : m.items) coverage.push_back(i.coverage);
  EXPECT_EQ(coverage, (std::vector<bool>{false, true, false, true, false, false}));
  EXPECT_EQ(m.items[1].kind, "question");
  EXPECT_EQ(m.items[1].contexts, std::vector<std::string>{ctx});
  // Answers are counted apart from the other thoughts: q, r1, r2 and the orphan make four, and the
  // answer makes the fifth item.
  EXPECT_EQ(m.thoughts, 4);
  EXPECT_EQ(m.answers, 1);
  EXPECT_EQ(m.sources, std::vector<std::string>{ctx});
  EXPECT_EQ(
      left_out_texts(m.left_out),
      std::vector<std::string>{
          "thoughts | moved to another context (the copy there belongs to that context) | 1"});
  // There is one branch for each root. The answer counts beneath the question it answers, so r1,
  // its stored parent, has nothing beneath it.
  ASSERT_EQ(m.branches.size(), 4u);
  EXPECT_EQ(m.branches[0].id, q.id);
  EXPECT_EQ(m.branches[0].label, "Which soil?");
  EXPECT_EQ(m.branches[0].beneath, 1);
  EXPECT_EQ(m.branches[1].beneath, 0);
}

TEST_F(MaterialTest, ThoughtsOfTheSameMillisecondKeepTheOrderTheyWereWrittenIn) {
  // Written in this order, with ids that sort the other way; each child names its parent.
  const std::vector<std::pair<std::string, std::optional<std::string>>> written{
      {"z-root", std::nullopt},
      {"m-child", "z-root"},
      {"a-root", std::nullopt},
      {"b-child", "a-root"}};
  // Written with plain SQL because the test needs chosen ids and one shared timestamp. Sorting
  // ties by id would give a-root, b-child, m-child, z-root, so the expected order can come only
  // from the order of insertion.
  for (const auto& [id, parent] : written) {
    exec(
        "INSERT INTO entries (id, context_id, kind, body, parent_id, created_at, updated_at) "
        "VALUES (?1, ?2, 'thought', ?3, ?4, ?5, ?5)",
        {id, ctx, "Body of " + id, parent ? store::SqlValue(*parent) : store::sql_null(),
         kMarch5 + 1000});
  }
  ConversionMaterial m = gathered({});
  std::vector<std::string> ids;
  // Leaves out the context's own item, which comes first in the material and is not a thought.
  for (const Item& i : m.items)
    if (i.source_type == kSourceEntry) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"z-root", "m-child", "a-root", "b-child"}));
  // Both roots fall on one day, so only the first unit opens with a heading.
  EXPECT_EQ(describe_units(m), (std::vector<std::string>{"h:2024-03-05 t1 t2+1", "t3 t4+1"}));
  ASSERT_EQ(m.branches.size(), 2u);
  EXPECT_EQ(m.branches[0].label, "Body of z-root");
  EXPECT_EQ(m.branches[1].label, "Body of a-root");
  EXPECT_EQ(m.branches[1].beneath, 1);
}

// The converted context holds the chosen branch and is cut down to it; Other holds none of the
// chosen branches and has to come through whole.
TEST_F(MaterialTest, ChosenBranchesNarrowOnlyTheContextsThatHoldThem) {
  const std::string other = make_context("Other");
  allow(other);
  const Entry keep = at(kMarch5, ctx, EntryKind::Thought, "Keep");
  at(kMarch5 + 1, ctx, EntryKind::Thought, "Kept too", keep.id);
  const Entry drop = at(kMarch5 + 2, ctx, EntryKind::Thought, "Drop");
  const Entry drop_child = at(kMarch5 + 3, ctx, EntryKind::Thought, "Drop child", drop.id);
  at(kMarch5 + 4, ctx, EntryKind::Thought, "Drop grandchild", drop_child.id);
  reference(ctx, "url", "https://example.com");
  reference(ctx, "text", "a quote");
  reference(ctx, "file", "/tmp/x.pdf");
  at(kMarch5 + 5, other, EntryKind::Thought, "From elsewhere");

  // Naming the root is enough to keep its child. The three thoughts of the other branch go,
  // whatever their depth.
  ConversionMaterial narrowed = gathered({.extra_contexts = {other}, .branches = {keep.id}});
  EXPECT_EQ(describe_units(narrowed),
            (std::vector<std::string>{"h:2024-03-05 t1 t2+1", "h:From the context “Other”",
                                      "h:2024-03-05 t3"}));
  // The file counts under its own reason even when branches are chosen, so the three references
  // split into one file and two others and none is counted twice.
  EXPECT_EQ(left_out_texts(narrowed.left_out),
            (std::vector<std::string>{"thoughts | outside the branches you chose | 3",
                                      "files and attachments | files are never sent | 1",
                                      "links and text references | only the branches you chose "
                                      "are used | 2"}));
  EXPECT_EQ(narrowed.references, 0);

  ConversionMaterial whole = gathered({.extra_contexts = {other}});
  // Without chosen branches the whole tree returns, with the grandchild at depth 2. The day
  // heading is repeated after the heading for Other although the date is the same, since each
  // context starts its headings afresh.
  EXPECT_EQ(describe_units(whole),
            (std::vector<std::string>{"h:2024-03-05 t1 t2+1", "t3 t4+1 t5+2", "h:References r1 r2",
                                      "h:From the context “Other”", "h:2024-03-05 t6"}));
  EXPECT_EQ(left_out_texts(whole.left_out),
            std::vector<std::string>{"files and attachments | files are never sent | 1"});
  // Two context items and five thoughts fill indexes 0 to 6, so the references start at 7.
  EXPECT_EQ(whole.items[7].kind, "url");
  EXPECT_EQ(whole.items[8].kind, "text");
  EXPECT_EQ(whole.references, 2);
}

// The list of extra contexts names the converted context itself and one context twice; neither
// repetition may add a second entry.
TEST_F(MaterialTest, ChosenContextsAreTakenOnceAndUsedByTheirStanding) {
  const std::string saved = make_context("Saved");
  allow(saved);
  const std::string archived = make_context("Archived");
  allow(archived);
  // This context has a saved permission as well, which shows that being archived outweighs it.
  archive(archived);
  const std::string unasked = make_context("Unasked");
  at(kMarch5, unasked, EntryKind::Thought, "abcd");
  const std::string declined = make_context("Declined");
  const std::string once = make_context("Once");
  at(kMarch5, once, EntryKind::Thought, "once");

  // Answers given for this run only. Unasked gets none and has no saved permission, so it has to
  // stay an open question.
  const AnswerMap answer_map{{declined, store::ContextAnswer::Declined},
                             {once, store::ContextAnswer::AllowedOnce}};
  ConversionMaterial m = gathered(
      {.extra_contexts = {ctx, saved, saved, archived, unasked, declined, once}}, answer_map);
  EXPECT_EQ(standings(m), (std::vector<std::string>{"Garden:converted", "Saved:saved",
                                                    "Archived:unavailable", "Unasked:needs_answer",
                                                    "Declined:declined", "Once:allowed_once"}));
  // Sources are the contexts actually read: the converted one, the one with a saved permission and
  // the one allowed once.
  EXPECT_EQ(m.sources, (std::vector<std::string>{ctx, saved, once}));
  EXPECT_EQ(tags(m), (std::vector<std::string>{"c1", "c2", "c3", "t1"}));
  // Unasked and Declined share a reason but get a line each, so the entries are not merged into a
  // count of 2.
  EXPECT_EQ(left_out_texts(m.left_out),
            (std::vector<std::string>{"a chosen context | it is archived or deleted | 1",
                                      "a chosen context | it is not allowed for this run | 1",
                                      "a chosen context | it is not allowed for this run | 1"}));
  // Chosen questions first, then by title. "- [t1] Thought: abcd" is 20 characters.
  ASSERT_EQ(m.questions.size(), 3u);
  EXPECT_EQ(m.questions[0].title, "Declined");
  EXPECT_EQ(m.questions[0].answer, store::ContextAnswer::Declined);
  // An empty context still counts one item, its own; Unasked below counts two because it also has
  // a thought.
  EXPECT_EQ(m.questions[0].items, 1);
  EXPECT_EQ(m.questions[1].title, "Once");
  EXPECT_EQ(m.questions[2].title, "Unasked");
  EXPECT_FALSE(m.questions[2].answer);
  EXPECT_TRUE(m.questions[2].chosen);
  EXPECT_EQ(m.questions[2].items, 2);
  EXPECT_EQ(m.questions[2].chars, 20);
  EXPECT_EQ(m.questions[2].estimated_tokens, 5);
  // The branches of contexts still to be answered are offered too.
  EXPECT_EQ(m.branches.size(), 2u);

  // An archived choice is merely left out, but a deleted one fails the whole gathering, and the
  // error names the deleted context although the archived one is listed first.
  const std::string deleted = make_context("Deleted");
  exec("UPDATE contexts SET deleted_at = 5 WHERE id = ?1", {deleted});
  EXPECT_EQ(outcome(gather({.context_id = ctx, .extra_contexts = {archived, deleted}})),
            "not found: context " + deleted);
  // Permission for the converted context itself is a condition of the run, so withdrawing it is an
  // error and not a standing.
  exec("UPDATE context_ai_policy SET enabled = 0 WHERE context_id = ?1", {ctx});
  EXPECT_EQ(outcome(gather({.context_id = ctx})),
            "AI is not available: AI is off for this context");
}

TEST_F(MaterialTest, NotebooksAreReadOnceAndTheirNotesOnlyFromUsableContexts) {
  const Entry t = at(kMarch5, ctx, EntryKind::Thought, "Beds");
  const std::string gone = make_context("Gone");
  archive(gone);
  const std::string asked = make_context("Asked");

  const std::string linked = notebook("Linked", {ctx}, 1);
  // Linked is reached both through this link and by name in the input list, and must still be read
  // once.
  link(linked, t);
  note(linked, "L1");
  const std::string target = notebook("Target", {ctx}, 2);
  // T1 comes from a context and T2 from none, which makes one untouched note and one of the user's
  // own in the target's counts.
  note(target, "T1", {ctx}, 0);
  note(target, "T2", {}, 1);
  const std::string excluded = notebook("Excluded", {ctx}, 3);
  note(excluded, "X1", {}, 0);
  note(excluded, "X2", {}, 1);
  const std::string mixed = notebook("Mixed", {ctx}, 4);
  // Gone is archived, so this note counts as such even though Asked needs an answer.
  note(mixed, "M1", {gone, asked}, 0);
  note(mixed, "M2", {asked}, 1);
  const std::string m3 = note(mixed, "M3", {ctx}, 2);
  const std::string out = notebook("Out", {asked}, 5);
  note(out, "O1", {asked});

  ConversionMaterial m = gathered({.excluded_notebooks = {excluded},
                                   .notebook_id = target,
                                   .input_notebooks = {linked, target, excluded, mixed, out}});
  // The target comes last although it is listed second. Mixed keeps its one usable note but loses
  // its title, since contexts that may not be used stand behind that notebook.
  EXPECT_EQ(describe_units(m), (std::vector<std::string>{"h:2024-03-05 t1", "nb n1",
                                                         "nb(untitled) n2", "nb(target) n3 n4"}));
  EXPECT_EQ(m.items[3].id, m3);
  EXPECT_EQ(m.items[3].contexts, std::vector<std::string>{ctx});
  EXPECT_FALSE(m.items[3].target);
  EXPECT_TRUE(m.items[4].target);
  EXPECT_TRUE(m.units.back().target);
  EXPECT_EQ(m.notes, 4);
  // Neither Gone nor Asked was chosen; they appear because notebooks bring them in.
  EXPECT_EQ(standings(m), (std::vector<std::string>{"Garden:converted", "Gone:unavailable",
                                                    "Asked:needs_answer"}));
  // The two unticked notes are X1 and X2, the archived one is M1, and M2 and O1 wait for an answer
  // about Asked.
  EXPECT_EQ(
      left_out_texts(m.left_out),
      (std::vector<std::string>{
          "notebook notes | you unticked their notebook | 2",
          "notebook notes | they carry material from a context that is archived or deleted | 1",
          "notebook notes | they carry material from a context not allowed for this run | 2"}));

  struct Row {
    std::string title;
    int64_t notes, included;
    bool title_included, excluded_by_you;
    size_t contexts;
  };
  std::vector<Row> rows;
  for (const ConversionNotebook& nb : m.notebooks)
    rows.push_back(Row{nb.title, nb.notes, nb.notes_included, nb.title_included, nb.excluded_by_you,
                       nb.contexts.size()});
  // Five notebooks were read, but the target is reported in its own summary and not in this list.
  // Out is listed even though none of its notes is used.
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> titles{rows[0].title, rows[1].title, rows[2].title, rows[3].title};
  EXPECT_EQ(titles, (std::vector<std::string>{"Linked", "Excluded", "Mixed", "Out"}));
  EXPECT_EQ(rows[0].included, 1);
  EXPECT_TRUE(rows[0].title_included);
  EXPECT_TRUE(rows[1].excluded_by_you);
  EXPECT_EQ(rows[1].notes, 2);
  EXPECT_EQ(rows[1].included, 0);
  EXPECT_EQ(rows[2].notes, 3);
  EXPECT_EQ(rows[2].included, 1);
  EXPECT_FALSE(rows[2].title_included);
  // The notebook names only the converted context; Gone and Asked are added from its notes.
  EXPECT_EQ(rows[2].contexts, 3u);
  EXPECT_EQ(rows[3].included, 0);
  EXPECT_FALSE(rows[3].title_included);

  ASSERT_TRUE(m.target);
  EXPECT_EQ(m.target->title, "Target");
  EXPECT_EQ(m.target->notes, 2);
  EXPECT_EQ(m.target->untouched, 1);
  EXPECT_EQ(m.target->edited, 0);
  EXPECT_EQ(m.target->yours, 1);
  EXPECT_EQ(m.target->included, 2);

  // Asked reaches the run through two notebooks: their titles and the notes it feeds are sized.
  ASSERT_EQ(m.questions.size(), 1u);
  const ContextQuestion& q = m.questions[0];
  EXPECT_EQ(q.title, "Asked");
  EXPECT_FALSE(q.chosen);
  // Two titles and the notes M1, M2 and O1. M1 is counted although Gone keeps it out of the
  // material.
  EXPECT_EQ(q.items, 5);
  EXPECT_EQ(q.chars, 35);  // "Mixed", "Out" and three notes of 2 + 7 characters
  // A token is taken as four characters, rounded up: 35 characters give 9.
  EXPECT_EQ(q.estimated_tokens, 9);
  ASSERT_EQ(q.notebooks.size(), 2u);
  EXPECT_EQ(q.notebooks[0].title, "Mixed");
  EXPECT_EQ(q.notebooks[0].notes, 2);
  EXPECT_EQ(q.notebooks[1].notes, 1);

  EXPECT_EQ(outcome(gather({.context_id = ctx, .input_notebooks = {"nope"}})),
            "not found: notebook nope");
  exec("UPDATE explorations SET deleted_at = 5 WHERE id = ?1", {target});
  EXPECT_EQ(outcome(gather({.context_id = ctx, .notebook_id = target})),
            "not found: notebook " + target);
}

}  // namespace
}  // namespace qm::services::testing
