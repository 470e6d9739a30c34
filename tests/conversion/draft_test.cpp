// The draft as the review shows it, derived from the rows and the vault's state at each load:
// the progress of a run with no requests yet, the contexts' standing after the newest answer,
// a replacement going stale while the draft waits, and what a damaged column does to the load.
#include "services/conversion/draft.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/conversion_fixture.h"
#include "services/notebooks/note.h"

namespace qm::services::testing {
namespace {

// The tests write rows directly, load the draft once and compare what was derived. No service that
// edits drafts takes part, so a column can hold values such a service would not write.
class DraftTest : public ConversionTest {
 protected:
  // ctx_ needs a vault to be made in, so a failed base SetUp must end this one too.
  void SetUp() override {
    ConversionTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = make_context("Work");
  }
  // The conversion is read again at each call, so rows changed with exec just before are seen. A
  // failed load gives an empty draft after recording the failure, because reading value() of an
  // error would not let the test report it.
  ConversionDraft draft(const std::string& id) {
    auto d = load_conversion_draft(db(), load(id));
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? d.value() : ConversionDraft{};
  }
  // A pending section; op 'create' unless the extra columns give one.
  void section(const std::string& gen, const std::string& id, std::string extra_columns,
               std::string extra_values, const store::Params& params = {}) {
    // The space before "op" matters: `parent_proposal_id` contains the letters "op" as well, and
    // without the space such a section would get no op at all.
    if (extra_columns.find(" op") == std::string::npos) {
      extra_columns += ", op";
      extra_values += ", 'create'";
    }
    // The ids and extra values are spliced into the text, so placeholders in extra_values count
    // from ?1 and match params directly.
    exec(
        "INSERT INTO exploration_note_proposals(id, generation_id, title, body, status, "
        "created_at, updated_at" +
            extra_columns + ") VALUES ('" + id + "', '" + gen + "', 'T', 'B', 'pending', 1, 1" +
            extra_values + ")",
        params);
  }
  std::string ctx_;
};

// The number planned comes from the scope alone here, since no request has been recorded. A flat
// scope plans one request; one in parts plans a request for each part and one more.
TEST_F(DraftTest, ARunWithoutRequestsPlansByItsScope) {
  Scope flat = scope_of(ctx_);
  Scope parts = scope_of(ctx_);
  parts.hierarchical = true;
  // Three parts, the last with two indexes: 3 + 1 gives the 4 planned. Parts are counted, not
  // indexes, which would give 5.
  parts.maps = {{0}, {1}, {2, 3}};
  generation("flat", ctx_, flat);
  generation("parts", ctx_, parts);
  for (const auto& [id, planned] : {std::pair{"flat", 1}, std::pair{"parts", 4}}) {
    const ConversionDraft d = draft(id);
    EXPECT_EQ(d.done, 0);
    EXPECT_EQ(d.planned, planned) << id;
    // Values that only requests can supply are absent, not zero or empty text, and a conversion
    // that is still running cannot be resumed.
    EXPECT_EQ(d.stage, std::nullopt);
    EXPECT_TRUE(d.models.empty());
    EXPECT_EQ(d.input_tokens, std::nullopt);
    EXPECT_EQ(d.output_tokens, std::nullopt);
    EXPECT_FALSE(d.resumable);
    EXPECT_EQ(d.proposed_by, std::nullopt);
  }
}

// An answer replaces the standing the scope recorded, except for a context that is the converted
// one or is unavailable: no answer changes those two.
TEST_F(DraftTest, AContextStandsAsTheNewestAnswerLeftIt) {
  struct Case {
    Standing scoped;
    std::vector<std::pair<std::string, int64_t>> answers;  // decision and time, in insert order
    Standing shown;
  };
  // The newest answer wins by time: allowed at 2 beats declined at 1. In the third case both are
  // at 5, and the one inserted later, declined, holds.
  const std::vector<Case> cases = {
      {Standing::NeedsAnswer, {}, Standing::NeedsAnswer},
      {Standing::NeedsAnswer, {{"declined", 1}, {"allowed_once", 2}}, Standing::AllowedOnce},
      {Standing::NeedsAnswer, {{"allowed_once", 5}, {"declined", 5}}, Standing::Declined},
      {Standing::Saved, {{"declined", 1}}, Standing::Declined},
      {Standing::Declined, {{"allowed_once", 1}}, Standing::AllowedOnce},
      {Standing::Converted, {{"declined", 1}}, Standing::Converted},
      {Standing::Unavailable, {{"allowed_once", 1}}, Standing::Unavailable},
  };
  Scope scope = scope_of(ctx_);
  // scope_of already lists the converted context, which would shift each index by one against
  // cases.
  scope.contexts.clear();
  std::vector<std::string> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    ids.push_back(make_context("Other " + std::to_string(i)));
    scope.contexts.push_back({ids.back(), cases[i].scoped});
  }
  // A context without a row is still listed, with an empty title, so the draft has one context
  // more than there are cases.
  scope.contexts.push_back({"no-such-context", Standing::Saved});
  generation("g", ctx_, scope);
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const auto& [decision, at] : cases[i].answers) answer("g", ids[i], decision, at);
  }
  const ConversionDraft d = draft("g");
  ASSERT_EQ(d.contexts.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(d.contexts[i].standing, cases[i].shown) << i;
    EXPECT_EQ(d.contexts[i].title, "Other " + std::to_string(i));
  }
  EXPECT_EQ(d.contexts.back().title, "");
}

// Whether a replacement is stale is worked out against the note only while the draft is in review.
// In any other status tested here, only a stored 'stale' counts.
TEST_F(DraftTest, AReplacementIsStaleWhileInReviewOnlyByTheNotesStateAfterwardsOnlyAsStored) {
  const std::string nb = store::new_id();
  exec("INSERT INTO explorations(id, title, created_at, updated_at) VALUES (?1, 'Book', 1, 1)",
       {nb});
  auto note = add_note(*store_, nb, std::nullopt, "Mine");
  ASSERT_TRUE(note.ok()) << note.error().message();
  const std::string target = note->id;
  const int64_t rev = note->rev;
  auto removed = add_note(*store_, nb, std::nullopt, "Removed");
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  // The update sets only deleted_at, so the base_rev used below still equals the rev the note was
  // read with; the deletion alone must make the replacement stale.
  exec("UPDATE exploration_notes SET deleted_at = 9 WHERE id = ?1", {removed->id});
  // `live` says whether the target note still exists undeleted, which decides if the section can
  // show anything of it.
  struct Case {
    std::string name;
    std::string columns;
    std::string values;
    store::Params params;
    bool stale_in_review;
    bool live;
  };
  // A replacement is current only if base_rev equals the note's rev: rev passes, rev - 1 does not,
  // and a missing base counts as changed. A 'create' that names a note beside it replaces nothing
  // and so never goes stale here.
  const std::vector<Case> cases = {
      {"its base is the note as it is",
       ", op, target_note_id, base_rev",
       ", 'replace', ?1, ?2",
       {target, rev},
       false,
       true},
      {"the note changed since",
       ", op, target_note_id, base_rev",
       ", 'replace', ?1, ?2",
       {target, rev - 1},
       true,
       true},
      {"no base recorded", ", op, target_note_id", ", 'replace', ?1", {target}, true, true},
      {"a new note beside it", ", op, target_note_id", ", 'create', ?1", {target}, false, true},
      {"the note deleted",
       ", op, target_note_id, base_rev",
       ", 'replace', ?1, ?2",
       {removed->id, removed->rev},
       true,
       false},
  };
  // The same rows are built under both statuses, so a difference between the passes comes from the
  // status alone.
  for (const char* status : {"review", "applied"}) {
    const std::string gen = std::string("g-") + status;
    generation(gen, ctx_, scope_of(ctx_), "review");
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      section(gen, gen + std::to_string(i), c.columns, c.values, c.params);
    }
    // This row has no target and no base. The stored status is all that marks it, and its id ends
    // in 9 to follow the cases, which end in 0 to 4.
    exec(
        "INSERT INTO exploration_note_proposals(id, generation_id, op, title, body, status, "
        "created_at, updated_at) VALUES (?1, ?2, 'replace', 'T', 'B', 'stale', 1, 1)",
        {gen + "9", gen});
    exec("UPDATE exploration_generations SET status = ?2 WHERE id = ?1", {gen, status});
    const ConversionDraft d = draft(gen);
    ASSERT_EQ(d.sections.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(status) + ": " + cases[i].name);
      const DraftSection& s = d.sections[i];
      // For rev - 1 this expects true in review and false once applied.
      EXPECT_EQ(s.stale, status == std::string("review") && cases[i].stale_in_review);
      EXPECT_EQ(s.target_title, cases[i].live ? std::optional<std::string>("Mine") : std::nullopt);
      // The note's present text is given only for comparing with a replacement, so a 'create' gets
      // the target's title but no current text.
      EXPECT_EQ(s.current_body.has_value(), cases[i].live && s.op == "replace");
    }
    EXPECT_TRUE(d.sections.back().stale) << "a stored stale status holds in any status";
  }
}

// A parent counts only if it is a section of the same draft. The section 'elsewhere' exists, but
// in conversion h, so b falls back to the top level and is not lost.
TEST_F(DraftTest, APlacementOutsideTheDraftIsTheTopLevel) {
  generation("g", ctx_, scope_of(ctx_), "review");
  generation("h", ctx_, scope_of(ctx_), "review");
  section("h", "elsewhere", "", "");
  section("g", "a", ", position", ", 1");
  section("g", "b", ", position, placed, placed_parent", ", 0, 1, 'elsewhere'");
  section("g", "c", ", position, parent_proposal_id", ", 0, 'a'");
  // Siblings go by position, so b at 0 comes before a at 1. c is also at 0 but follows its parent
  // a, because a section is listed under its parent and not among the top level.
  const ConversionDraft d = draft("g");
  std::vector<std::string> order;
  for (const DraftSection& s : d.sections) {
    order.push_back(s.id + "@" + std::to_string(s.depth) + ">" + s.parent_id.value_or("-"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"b@0>-", "a@0>-", "c@1>a"}));
}

// The two kinds of damage end differently: unreadable findings of the conversion become an empty
// list, while an unreadable list in a section fails the whole load.
TEST_F(DraftTest, ASectionsDamagedListFailsTheLoadTheConversionsOwnFindingsDoNot) {
  generation("g", ctx_, scope_of(ctx_), "review");
  exec("UPDATE exploration_generations SET findings = 'not a list' WHERE id = 'g'");
  section("g", "s", ", findings", ", '[]'");
  ConversionDraft d = draft("g");
  EXPECT_TRUE(d.findings.empty());
  EXPECT_FALSE(d.sections[0].replaces_your_edits);
  EXPECT_TRUE(d.sections[0].findings.empty());

  struct Case {
    std::string column;
    std::string text;
    std::string error;
  };
  // The cases cover an element with a field missing, a map in place of the list, and text left
  // over after a complete list.
  const std::vector<Case> cases = {
      {"sources", "[{}]", "missing field `tag`"},
      {"sources", "{}", "invalid type: a map, expected a sequence"},
      {"findings", R"([{"kind":"k"}])", "missing field `message`"},
      {"findings", "[] []", "syntax error"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + " " + c.text);
    // Each case has its own conversion, since one damaged section would fail the load for the
    // others too.
    const std::string gen = "bad" + std::to_string(n++);
    generation(gen, ctx_, scope_of(ctx_), "review");
    section(gen, gen + "-s", ", " + c.column, ", ?1", {c.text});
    auto r = load_conversion_draft(db(), load(gen));
    ASSERT_FALSE(r.ok());
    // load() itself must succeed first; the error comes from building the draft out of the
    // sections. The message is matched in part, as other text may surround it.
    EXPECT_EQ(r.error().kind, CoreErrorKind::Json);
    EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
  }
}

}  // namespace
}  // namespace qm::services::testing
