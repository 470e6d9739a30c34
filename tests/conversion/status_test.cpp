// The status write of a conversion with the change it records, and the comparisons the draft
// edit makes between an edit and what the model wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/conversion_fixture.h"
#include "services/conversion/conversion_status.h"
#include "store/tx.h"

namespace qm::services::testing {
namespace {

class StatusTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = make_context("Work");
  }
  // "rev" of each generation change of the conversion, in the order recorded.
  std::string recorded_revs(const std::string& id) {
    return text(
               "SELECT group_concat(rev, ' ') FROM (SELECT rev FROM change_log WHERE "
               "entity_type = 'generation' AND entity_id = ?1 ORDER BY seq)",
               {id})
        .value_or("");
  }
  std::string ctx_;
};

TEST_F(StatusTest, ResumingClearsTheReasonAndRecordsTheRevWritten) {
  generation("g", ctx_, scope_of(ctx_), "stopped");
  exec("UPDATE exploration_generations SET stop_reason = 'cancelled', error = 'e' WHERE id = 'g'");
  const Conversion g = load("g");
  set_clock(2'000'000);
  auto r = store::write_tx(*store_, [&](store::Tx& tx) {
    return set_conversion_status(tx, g, store::ConversionStatus::Running, "", "");
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Conversion after = load("g");
  EXPECT_EQ(after.status, store::ConversionStatus::Running);
  EXPECT_EQ(after.stop_reason, "");
  EXPECT_EQ(after.error, "");
  EXPECT_EQ(after.updated_at, 2'000'000);
  EXPECT_EQ(after.rev, g.rev + 1);
  EXPECT_EQ(recorded_revs("g"), "2");
}

// The change names the rev the row has after the write, also when an earlier write of the same
// transaction raised it past the loaded one: recording the loaded rev + 1 would announce a rev
// that the row had already left.
TEST_F(StatusTest, AStatusAfterATouchInOneWriteRecordsTheRowsNewRev) {
  generation("g", ctx_, scope_of(ctx_));
  const Conversion g = load("g");
  auto r = store::write_tx(*store_, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY(touch_conversion(tx, g.id));
    return set_conversion_status(tx, g, store::ConversionStatus::Failed, "record_failed", "disk");
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(load("g").rev, 3);
  EXPECT_EQ(recorded_revs("g"), "2 3");
}

TEST_F(StatusTest, ADecidedConversionIsRefusedAndNothingIsRecorded) {
  generation("g", ctx_, scope_of(ctx_), "applied");
  const Conversion g = load("g");
  auto r = store::write_tx(*store_, [&](store::Tx& tx) {
    return set_conversion_status(tx, g, store::ConversionStatus::Stopped, "cancelled", "");
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_db());
  EXPECT_EQ(r.error().text,
            "a conversion or proposal that was saved or discarded is never changed");
  EXPECT_EQ(recorded_revs("g"), "");
  EXPECT_EQ(load("g").rev, 1);
}

TEST(EditChange, AnEditIsComparedByteForByteAfterTheCallersTrim) {
  struct Case {
    std::optional<std::string> given;
    bool trim;
    std::string written;
    std::string outcome;  // "not given", "cleared" or the text set
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, "Title", "not given"},
      {"  Title \n", true, "Title", "cleared"},
      {"body ", false, "body", "body "},
      {"", true, "", "cleared"},
      {" \t", true, "Written", ""},
      {"New", true, "Old", "New"},
  };
  for (const Case& c : cases) {
    const auto edited = c.trim ? trim_optional_text(c.given) : c.given;
    const EditChange e = edit_if_changed(edited, c.written);
    std::string got;
    if (std::holds_alternative<EditNotGiven>(e)) {
      got = "not given";
    } else if (std::holds_alternative<EditCleared>(e)) {
      got = "cleared";
    } else {
      got = std::get<EditSet>(e).text;
    }
    EXPECT_EQ(got, c.outcome) << c.given.value_or("(none)");
  }
}

TEST_F(StatusTest, TheCurrentTextOfASectionIsItsEditOrWhatWasProposed) {
  generation("g", ctx_, scope_of(ctx_), "review");
  exec(
      "INSERT INTO exploration_note_proposals(id, generation_id, op, title, body, edited_body, "
      "accepted_diff_hash, status, created_at, updated_at) VALUES ('s', 'g', 'replace', 'T', "
      "'proposed', 'mine', 'h', 'pending', 1, 1)");
  auto t = load_proposal_current_text(db(), "s");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->title, "T");
  EXPECT_EQ(t->body, "mine");
  EXPECT_EQ(t->accepted_diff_hash, "h");
  auto none = load_proposal_current_text(db(), "nope");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, store::kNoRows);
}

}  // namespace
}  // namespace qm::services::testing
