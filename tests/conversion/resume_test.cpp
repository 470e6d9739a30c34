// Resuming a stopped conversion: every question about another context answered for this
// conversion only, a refused answer rolling everything back, the conversion running again.
#include <gtest/gtest.h>

#include "conversion/conversion_fixture.h"
#include "services/conversion/conversion_start.h"

namespace qm::services::testing {
namespace {

// Resumes a stopped conversion whose scope includes a second context that no longer allows the
// destination, and checks what each set of answers leads to. SetUp stores the conversion while
// that context still stands as saved, then withdraws its setting, which raises the question.
// Refused attempts come first and must leave the conversion stopped, because the accepted one at
// the end sets it running.
class ResumeTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = make_context("Thesis");
    other_ = make_context("Reading list");
    allow(ctx_);
    Scope s = scope_of(ctx_);
    s.contexts.push_back({other_, Standing::Saved});
    s.sources.push_back(other_);
    id_ = store::new_id();
    generation(id_, ctx_, s, "stopped");
    // The other context's setting no longer covers the destination.
    ai(other_, false);
  }
  // Folds both outcomes into one string: the new status on success, the error message otherwise.
  std::string resume(const ContextAnswers& answers) {
    auto r = resume_conversion(*store_, id_, remote_destination(), answers);
    return r.ok() ? std::string(code_of(r->conversion.status)) : r.error().message();
  }
  std::string ctx_, other_, id_;
};

TEST_F(ResumeTest, EveryQuestionNeedsItsAnswer) {
  EXPECT_EQ(resume({}),
            "invalid input: answer the question about \xE2\x80\x9CReading list\xE2\x80\x9D first");
  // An answer about the conversion's own context does not settle the question about the other one.
  EXPECT_EQ(resume({{ctx_, store::ContextAnswer::AllowedOnce}}),
            "invalid input: answer the question about \xE2\x80\x9CReading list\xE2\x80\x9D first");
  // A refusal counts even when the same context is also allowed in a later answer. The other
  // context is among the scope's sources, so its material can't be taken back out.
  EXPECT_EQ(resume({{other_, store::ContextAnswer::Declined},
                    {other_, store::ContextAnswer::AllowedOnce}}),
            "invalid input: material from \xE2\x80\x9CReading list\xE2\x80\x9D may already be in "
            "what was condensed: to leave it out, start a new conversion");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_generation_approvals"), 0);

  // A copy of the store with an agent as actor, leaving the fixture's own actor as it was for the
  // calls below.
  store::Store other = *store_;
  other.actor = store::Actor{"agent-1", store::ActorKind::Agent};
  EXPECT_EQ(resume_conversion(other, id_, remote_destination(), {}).error().message(),
            "invalid input: only you can resume a conversion");

  // Gives the row a stop reason, so the check after resuming can see it being cleared.
  exec("UPDATE exploration_generations SET stop_reason = 'cancelled' WHERE id = ?1", {id_});
  EXPECT_EQ(resume({{other_, store::ContextAnswer::AllowedOnce}}), "running");
  EXPECT_EQ(*text("SELECT decision || ' ' || reason || ' ' || reach FROM "
                  "exploration_generation_approvals WHERE context_id = ?1",
                  {other_}),
            R"(allowed_once {"notebooks":[],"resumed":true} remote)");
  // Joining with NULL in SQL gives NULL, so "|" shows that both columns are empty strings.
  EXPECT_EQ(
      *text("SELECT stop_reason || '|' || error FROM exploration_generations WHERE id = ?1", {id_}),
      "|");
  EXPECT_EQ(resume({}), "invalid input: only a stopped or failed conversion can be resumed");
}

}  // namespace
}  // namespace qm::services::testing
