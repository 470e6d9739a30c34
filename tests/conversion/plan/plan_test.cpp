// The plan of a run over real material, and the preview made from it.
#include "services/conversion/plan.h"

#include <gtest/gtest.h>

#include "conversion/plan/material_fixture.h"
#include "services/contexts/text.h"
#include "services/conversion/render.h"

namespace qm::services::testing {
namespace {

// Runs the planner over rows written by each test and checks its limits, its choice between one
// request and several, and the preview built from the result. Options are completed by resolved
// and passed to budget, whose result can be a failure; planned unwraps it for tests that expect
// success, and total measures a flat plan again by rendering it. The last two tests fill plans or
// previews by hand, so they do not depend on the gathering.
class PlanTest : public MaterialTest {
 protected:
  // Fills in the fixture's context only when none is named, so a test can still pass an id that
  // does not exist. The spaces around the model name are there to be trimmed.
  ResolvedConversionOptions resolved(uint32_t input_tokens, ConversionOptions options = {}) {
    if (options.context_id.empty()) options.context_id = ctx;
    return ResolvedConversionOptions{std::move(options), " gpt-test ", input_tokens, 2000};
  }
  CoreResult<ConversionPlan> budget(const ResolvedConversionOptions& r) {
    return conversion_budget(db(), r, dest);
  }
  // A failure is recorded and an empty plan returned, so the test goes on to fail its own checks
  // without touching an absent value.
  ConversionPlan planned(const ResolvedConversionOptions& r) {
    auto p = budget(r);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? std::move(p).value() : ConversionPlan{};
  }
  // The characters the plan measures: the context unit, each line alone with its line feed,
  // and one more.
  // The material's size as rendered; `p` is flat, so its units are the material's own.
  uint64_t total(const ConversionPlan& p) {
    const ConversionMaterial& m = p.material;
    // A plan in several requests has its units rearranged, so summing them would no longer measure
    // the material as gathered.
    EXPECT_FALSE(p.hierarchical);
    auto context = render_units(db(), m.items, m.context_unit.lines, p.item_cap);
    uint64_t n = static_cast<uint64_t>(char_count(context.value())) + 1;
    for (const Unit& u : p.units)
      for (const Line& l : u.lines)
        n += static_cast<uint64_t>(char_count(render_line(db(), m.items, l, p.item_cap).value())) +
             1;
    return n;
  }
};

TEST_F(PlanTest, TheModelAndItsLimitsAreCheckedAroundTheGathering) {
  // A blank model fails before anything is read, even for a context that does not exist.
  EXPECT_EQ(outcome(conversion_budget(
                db(), ResolvedConversionOptions{{.context_id = "nope"}, "  ", 8000, 1}, dest)),
            "invalid input: choose a model");
  EXPECT_EQ(outcome(budget(resolved(8000, {.context_id = "nope"}))), "not found: context nope");
  const std::string too_small =
      "invalid input: the model's limits leave too little room for material (at least 1400 "
      "tokens per request are needed)";
  // One token below the least that is accepted; the plan at 1,400 further down succeeds.
  EXPECT_EQ(outcome(budget(resolved(1399))), too_small);
  // This is less than the 800 tokens set aside from the limit, where a plain unsigned subtraction
  // would wrap round to an enormous room.
  EXPECT_EQ(outcome(budget(resolved(700))), too_small);

  ConversionPlan p = planned(resolved(1400));
  EXPECT_EQ(p.item_cap, 1800u);
  // Four characters to a token: 1,400 tokens make 5,600.
  EXPECT_EQ(p.budget_chars, 5600u);
  EXPECT_FALSE(p.hierarchical);
  EXPECT_EQ(p.requests, 1u);
}

TEST_F(PlanTest, MaterialThatFillsTheRoomExactlyStaysFlatAndOneMoreCharacterSplitsIt) {
  // Three roots of equal length, so the plan has three units and can be divided between them.
  const Entry a = at(kMarch5, ctx, EntryKind::Thought, std::string(1200, 'a'));
  at(kMarch5 + 1, ctx, EntryKind::Thought, std::string(1200, 'b'));
  at(kMarch5 + 2, ctx, EntryKind::Thought, std::string(1200, 'c'));
  // Pad the first body so that the material is a whole number of tokens.
  const uint64_t before = total(planned(resolved(100000)));
  // Adds what is lacking to a multiple of four: a remainder of 1 adds 3, and the outer modulo
  // turns the 4 of a remainder of 0 into nothing.
  const std::string padded = std::string(1200 + (4 - before % 4) % 4, 'a');
  exec("UPDATE entries SET body = ?2 WHERE id = ?1", {a.id, padded});
  // Measured under a large limit because total needs a flat plan.
  const uint64_t exact = total(planned(resolved(100000)));
  ASSERT_EQ(exact % 4, 0u);
  // The 800 tokens are the part of the limit not open to material, so the room left equals the
  // material exactly.
  const uint32_t tokens = static_cast<uint32_t>(exact / 4 + 800);

  ConversionPlan flat = planned(resolved(tokens));
  EXPECT_FALSE(flat.hierarchical);
  EXPECT_EQ(flat.requests, 1u);
  EXPECT_EQ(flat.units.size(), 3u);
  EXPECT_TRUE(flat.maps.empty());
  EXPECT_EQ(flat.estimated_tokens, static_cast<int64_t>(exact / 4));

  // The extra character starts a new token, so the estimate rises by one and the material no
  // longer fits.
  exec("UPDATE entries SET body = ?2 WHERE id = ?1", {a.id, padded + "a"});
  ConversionPlan split = planned(resolved(tokens));
  EXPECT_TRUE(split.hierarchical);
  EXPECT_EQ(split.estimated_tokens, static_cast<int64_t>(exact / 4 + 1));
  // One request condenses each group, and one more writes the notebook.
  EXPECT_EQ(split.requests, split.maps.size() + 1);
  EXPECT_FALSE(split.maps.empty());
}

TEST_F(PlanTest, TheNotebookBeingUpdatedGoesWholeToTheWritingRequest) {
  // Six thoughts of 1,500 characters make 9,000, well over the 5,600 of the smallest limit, so the
  // plan has to split.
  for (int i = 0; i < 6; ++i)
    at(kMarch5 + i * kDay, ctx, EntryKind::Thought, std::string(1500, 'x'));
  const std::string target = notebook("Target", {ctx});
  note(target, "T1", {ctx});

  ConversionPlan p = planned(resolved(1400, {.notebook_id = target}));
  ASSERT_TRUE(p.hierarchical);
  ASSERT_FALSE(p.units.empty());
  EXPECT_TRUE(p.units.back().target);
  // The target is the last unit, so its index is also the number of units before it.
  const uint64_t last = p.units.size() - 1;
  size_t grouped = 0;
  for (const auto& group : p.maps) {
    grouped += group.size();
    for (uint64_t u : group) EXPECT_NE(u, last);
  }
  // Together with the check in the loop, this shows the groups hold as many entries as there are
  // other units, with the target in none.
  EXPECT_EQ(grouped, last);
  EXPECT_EQ(p.requests, p.maps.size() + 1);
}

TEST_F(PlanTest, ChangedSinceCountsOnlyForASyncedNotebook) {
  at(kMarch5, ctx, EntryKind::Thought, "one");
  // Without a notebook there is nothing to compare with, and a notebook that was never synced has
  // no starting point; both give no count, not zero.
  EXPECT_FALSE(planned(resolved(8000)).changed_since);
  const std::string target = notebook("Target", {ctx});
  EXPECT_FALSE(planned(resolved(8000, {.notebook_id = target})).changed_since);

  // Marks everything logged so far as seen, with 0 for an empty log. It has to be read before the
  // next two thoughts are written, so that those two alone count as changes.
  const int64_t seq = scalar("SELECT COALESCE(MAX(seq), 0) FROM change_log");
  exec("UPDATE exploration_contexts SET synced_seq = ?2 WHERE exploration_id = ?1", {target, seq});
  at(kMarch5 + 1, ctx, EntryKind::Thought, "two");
  at(kMarch5 + 2, ctx, EntryKind::Thought, "three");
  EXPECT_EQ(planned(resolved(8000, {.notebook_id = target})).changed_since, 2);
}

TEST_F(PlanTest, ThePreviewIsReadyOnlyWithNothingUnansweredAndSomethingToSend) {
  // Built by hand, so each condition for being ready can be switched separately.
  ConversionPlan p;
  p.material.context_id = ctx;
  p.material.answers = 2;
  const ResolvedConversionOptions r = resolved(8000);
  EXPECT_FALSE(build_conversion_preview(p, r, dest).ready);  // answers alone make no notebook
  p.material.references = 1;
  EXPECT_TRUE(build_conversion_preview(p, r, dest).ready);
  // Its answer stays unset, which is what counts as unanswered. Declining is an answer too, so
  // only one of the two questions holds the run back.
  ContextQuestion unanswered;
  unanswered.context_id = "a";
  ContextQuestion declined;
  declined.context_id = "b";
  declined.answer = store::ContextAnswer::Declined;
  p.material.questions = {unanswered, declined};
  const ConversionPreview preview = build_conversion_preview(p, r, dest);
  EXPECT_EQ(preview.unanswered, 1);
  EXPECT_FALSE(preview.ready);
  EXPECT_EQ(preview.model, "gpt-test");
}

TEST_F(PlanTest, ThePreviewJsonListsEveryKeyInOrder) {
  ConversionPreview p;
  p.context_id = "c";
  p.context_title = "Garden";
  p.connection_id = "conn";
  p.provider = "openai";
  p.endpoint = "https://api.example.com";
  p.reach = store::AiReach::LocalNetwork;
  p.model = "m";
  p.budget_tokens = 6000;
  p.output_tokens = 2000;
  p.thoughts = 3;
  p.answers = 1;
  p.notes = 2;
  p.references = 4;
  // Filled by position, so the values follow the order of the fields; the empty third one appears
  // as a null folder in the JSON.
  p.questions = {ContextQuestion{"o",
                                 "Other",
                                 std::nullopt,
                                 {{"nb", "Plants", 2}},
                                 3,
                                 40,
                                 10,
                                 store::ContextAnswer::AllowedOnce,
                                 true}};
  p.contexts = {{"c", "Garden", Standing::Converted}, {"o", "Other", Standing::AllowedOnce}};
  p.notebooks = {ConversionNotebook{"nb", "Plants", 3, 2, true, false, {"c"}}};
  p.left_out = {LeftOut{"thoughts", "outside the branches you chose", 2}};
  p.estimated_tokens = 99;
  p.hierarchical = true;
  p.requests = 3;
  p.unanswered = 0;
  p.ready = true;
  p.branches = {ThoughtBranch{"t", "c", "Soil", EntryKind::Question, 2, 7}};
  json::Writer w;
  write_conversion_preview(w, p);
  // The whole text is compared, so a key that is added, dropped or moved fails. Target and
  // changed_since are written as null when unset and not omitted.
  EXPECT_EQ(
      w.str(),
      R"({"context_id":"c","context_title":"Garden","connection_id":"conn","provider":"openai",)"
      R"("endpoint":"https://api.example.com","reach":"local_network","model":"m",)"
      R"("budget_tokens":6000,"output_tokens":2000,"thoughts":3,"answers":1,"notes":2,)"
      R"("references":4,"questions":[{"context_id":"o","title":"Other","folder":null,)"
      R"("notebooks":[{"id":"nb","title":"Plants","notes":2}],"items":3,"chars":40,)"
      R"("estimated_tokens":10,"answer":"allowed_once","chosen":true}],"contexts":[)"
      R"({"context_id":"c","title":"Garden","standing":"converted"},{"context_id":"o",)"
      R"("title":"Other","standing":"allowed_once"}],"notebooks":[{"id":"nb","title":)"
      R"("Plants","notes":3,"notes_included":2,"title_included":true,"excluded_by_you":)"
      R"(false,"contexts":["c"]}],"left_out":[{"what":"thoughts","reason":"outside the )"
      R"(branches you chose","count":2}],"estimated_tokens":99,"hierarchical":true,)"
      R"("requests":3,"unanswered":0,"ready":true,"branches":[{"id":"t","context_id":"c",)"
      R"("label":"Soil","kind":"question","beneath":2,"created_at":7}],"target":null,)"
      R"("changed_since":null})");

  // The counts agree with each other: 1 untouched, 2 edited and 2 of the user's own make the 5
  // notes, of which 4 are included.
  p.target = TargetNotebookSummary{"nb", "Plants", 5, 1, 2, 2, 4, {"c", "o"}};
  p.changed_since = 6;
  json::Writer w2;
  write_conversion_preview(w2, p);
  const std::string s = w2.str();
  // Only the end of the text is searched for. The closing brace after changed_since shows that
  // these two keys come last.
  EXPECT_NE(s.find(R"("target":{"id":"nb","title":"Plants","notes":5,"untouched":1,"edited":2,)"
                   R"("yours":2,"included":4,"contexts":["c","o"]},"changed_since":6})"),
            std::string::npos)
      << s;
}

}  // namespace
}  // namespace qm::services::testing
