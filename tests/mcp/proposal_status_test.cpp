// proposal_status: the words for a proposal's state and each of its notes, and whose proposals a
// client may ask about.
#include "services/mcp/proposal_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/mcp_fixture.h"

namespace qm::services::testing {
namespace {

// Writes proposal rows straight into the tables instead of calling propose_notes, so a test can
// store states that a fresh proposal would not have.
class ProposalStatusTest : public McpTest {
 protected:
  void SetUp() override {
    McpTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = shared_context("Origin");
  }
  // The client is stored as connection_id. A proposal counts as the client's own when that id
  // matches and the provider is "mcp", so each of the two can be varied alone.
  std::string proposal(const std::string& status, bool archived,
                       const std::optional<std::string>& notebook = std::nullopt,
                       const std::string& provider = "mcp", const std::string& client = "") {
    std::string id = store::new_id();
    exec(
        "INSERT INTO exploration_generations(id, exploration_id, context_id, method, scope, "
        "status, title, connection_id, provider, requested_model, created_at, updated_at, "
        "archived_at) VALUES (?1, ?2, ?3, 'mcp@1', '{}', ?4, 'Proposed notes', ?5, ?6, 'Helper', "
        "1, 1, ?7)",
        {id, store::sql_opt(notebook), ctx_, status, client.empty() ? client_ : client, provider,
         archived ? store::SqlValue(int64_t{5}) : store::sql_null()});
    return id;
  }
  // The caller gives the position, so rows can be inserted in another order than they should be
  // read.
  void section(const std::string& generation, int64_t position, const std::string& title,
               const std::string& status) {
    exec(
        "INSERT INTO exploration_note_proposals(id, generation_id, op, position, title, body, "
        "status, created_at, updated_at) VALUES (?1, ?2, 'create', ?3, ?4, 'b', ?5, 1, 1)",
        {store::new_id(), generation, position, title, status});
  }
  // Sends an extra argument each time; since ok() records a failure when a call is refused, each
  // status check also shows that unknown arguments are ignored.
  std::string status_of(const std::string& id) {
    return ok("proposal_status", R"({"id":")" + id + R"(","extra":1})")["status"];
  }
  std::string ctx_;
};

TEST_F(ProposalStatusTest, StatusWordsFollowTheStoredStateAndTheArchive) {
  // Being archived changes the words only for a proposal still in review: an applied one reads
  // "approved" either way. A state with no words of its own, such as "running", becomes "unknown".
  const struct {
    const char* status;
    bool archived;
    const char* words;
  } cases[] = {
      {"review", false, "waiting for the user's review"},
      {"review", true, "set aside by the user"},
      {"applied", false, "approved"},
      {"applied", true, "approved"},
      {"partly_applied", true, "approved in part"},
      {"discarded", false, "discarded by the user"},
      {"running", false, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(proposal(c.status, c.archived)), c.words) << c.status << c.archived;
  }
  const std::pair<const char*, const char*> sections[] = {
      {"pending", "waiting"},
      {"accepted", "approved"},
      {"accepted_edited", "approved, edited by the user"},
      {"rejected", "left out by the user"},
      {"stale", "not applied: the note changed meanwhile"},
      {"odd", "odd"},
  };
  // Calls the wording function directly, without rows. Unlike the proposal's own state, a section
  // state it does not know is passed through as it is: "odd" stays "odd".
  for (const auto& [stored, words] : sections) {
    EXPECT_EQ(mcp::section_status_text(stored), words);
  }
}

TEST_F(ProposalStatusTest, AnswersSectionsInOrderAndTheNotebookOnceApproved) {
  std::string nb = notebook("Target");
  std::string waiting = proposal("review", false, nb);
  // Inserted in reverse, so that "First" can lead the answer only if sections are sorted by
  // position.
  section(waiting, 1, "Second", "pending");
  section(waiting, 0, "First", "accepted_edited");
  // The spaces around the id are trimmed before the lookup, and the answer carries the trimmed id.
  json::Value v = ok("proposal_status", R"({"id":"  )" + waiting + R"(  "})");
  // `notebook_id` is null although the row names a notebook, because the proposal is still in
  // review; the applied one below returns it.
  EXPECT_EQ(json::dump(v), R"({"id":")" + waiting +
                               R"(","notebook_id":null,"sections":[{"status":"approved, edited )"
                               R"(by the user","title":"First"},{"status":"waiting","title":)"
                               R"("Second"}],"status":"waiting for the user's review","title":)"
                               R"("Proposed notes"})");
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{waiting}));
  EXPECT_EQ(
      ok("proposal_status", R"({"id":")" + proposal("applied", false, nb) + R"("})")["notebook_id"],
      nb);
}

TEST_F(ProposalStatusTest, OnlyTheClientsOwnProposalsAreAnswered) {
  std::string someone = register_client("Other", true);
  // Each row fails one condition only: this one has the right provider but another client's
  // connection, the next has this client's connection but another provider. Both are refused in
  // the same words as an id that does not exist.
  const std::string foreign = proposal("review", false, std::nullopt, "mcp", someone);
  const std::string conversion = proposal("review", false, std::nullopt, "openai");
  for (const std::string& id : {foreign, conversion, std::string("nothing")}) {
    EXPECT_EQ(refused("proposal_status", R"({"id":")" + id + R"("})"),
              "not found: no proposal with this id is shared with this client");
  }
  EXPECT_EQ(refused("proposal_status", R"({"id":" "})"), "invalid input: `id` is required");
}

}  // namespace
}  // namespace qm::services::testing
