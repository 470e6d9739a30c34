// The proposals of outside AI clients through the real command table: the lists with their
// previews, the notices and unread counts, the main-window guard, and deleting a waiting one.
#include "services/notebooks/proposals.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "json/json.h"
#include "services/contexts/context_service.h"
#include "services/conversion/scope.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

// Checks the lists, notices, counts and deletion of proposals through the command table. SetUp
// makes two live contexts, and the helpers insert proposals and sections by SQL, so a test can set
// any mix of status, provider, seen and archived times. The list and ids helpers then reduce a
// JSON answer to what a test compares. Creation times matter throughout, because lists come newest
// first.
class ProposalTest : public test::AppTest {
 protected:
  void SetUp() override {
    test::AppTest::SetUp();
    if (HasFatalFailure()) return;
    store_->shared->clock_override = 5000;
    a_ = context("A");
    b_ = context("B");
  }
  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. A failure is
  // recorded and gives an empty id.
  std::string context(const std::string& title) {
    auto c = services::create_context(*store_, {title, {}, {}, {}});
    EXPECT_TRUE(c.ok());
    return c.ok() ? c->id : std::string();
  }
  // The defaults describe an unread, unarchived proposal from an AI app in review, so a test names
  // just the fields that differ. Designated initializers must follow the order of declaration, so
  // reordering these fields breaks the calls. `id` and `origin` have no useful default and must be
  // given.
  struct Gen {
    std::string id{};
    std::string origin{};
    std::vector<std::string> others{};
    int64_t created_at = 10;
    std::string status = "review";
    std::string provider = "mcp";
    std::optional<int64_t> seen_at{};
    std::optional<int64_t> archived_at{};
    std::optional<std::string> exploration_id{};
    std::optional<std::string> target{};
  };
  void generation(const Gen& g) {
    // updated_at takes the creation time through ?7 used twice. `target` has no column here and
    // goes into the scope JSON instead.
    exec(
        "INSERT INTO exploration_generations(id, exploration_id, context_id, method, scope, "
        "status, title, provider, requested_model, created_at, updated_at, seen_at, "
        "archived_at) VALUES (?1, ?2, ?3, 'mcp@1', ?4, ?5, 'Draft', ?6, 'Helper', ?7, ?7, ?8, "
        "?9)",
        {g.id, store::sql_opt(g.exploration_id), g.origin,
         services::scope_json({.context_id = g.origin, .target = g.target}), g.status, g.provider,
         g.created_at, store::sql_opt(g.seen_at), store::sql_opt(g.archived_at)});
    exec(
        "INSERT INTO exploration_generation_contexts(generation_id, context_id, role, position, "
        "created_at) VALUES (?1, ?2, 'origin', 0, 1)",
        {g.id, g.origin});
    // The origin holds position 0, so contributing contexts start at 1 and keep the order of
    // `others`.
    int64_t position = 1;
    for (const std::string& c : g.others) {
      exec(
          "INSERT INTO exploration_generation_contexts(generation_id, context_id, role, "
          "position, created_at) VALUES (?1, ?2, 'contributing', ?3, 1)",
          {g.id, c, position++});
    }
  }
  // The parent comes before the edited body, so a top-level section with an edit passes
  // std::nullopt for the parent.
  void section(const std::string& gen, const std::string& id, int64_t position,
               const std::string& title, const std::string& body,
               const std::optional<std::string>& parent = std::nullopt,
               const std::optional<std::string>& edited_body = std::nullopt) {
    exec(
        "INSERT INTO exploration_note_proposals(id, generation_id, op, parent_proposal_id, "
        "position, title, body, edited_body, status, created_at, updated_at) VALUES (?1, ?2, "
        "'create', ?3, ?4, ?5, ?6, ?7, 'pending', 1, 1)",
        {id, gen, store::sql_opt(parent), position, title, body, store::sql_opt(edited_body)});
  }
  json::Value list(const std::string& context, bool archived = false) {
    return value_of("proposal_list", R"({"context_id":")" + context + R"(","include_archived":)" +
                                         (archived ? "true" : "false") + "}");
  }
  static std::vector<std::string> ids(const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p["id"]);
    return out;
  }
  std::string a_, b_;
};

TEST_F(ProposalTest, ASummaryAnswersItsKeysInOrderWithAPreviewOfTheFirstTopLevelSection) {
  // Having a target in the scope is what makes "updates" true below.
  generation({.id = "p1", .origin = a_, .others = {b_}, .target = "x"});
  section("p1", "s-top", 1, "abc", std::string(200, 'x'));
  // The child has the lowest position but hangs from s-top, so it is passed over for the preview.
  // It still counts among the three sections.
  section("p1", "s-child", 0, "Child", "child body", "s-top");
  section("p1", "s-late", 2, "", "late");
  EXPECT_EQ(json::dump(list(a_)),
            R"([{"id":"p1","title":"Draft","client":"Helper","status":"review","unread":true,)"
            R"("archived":false,"origin_context_id":")" +
                a_ + R"(","origin_context_title":"A","contexts":[{"context_id":")" + a_ +
                R"(","title":"A","role":"origin","state":null},{"context_id":")" + b_ +
                R"(","title":"B","role":"contributing","state":null}],"sections":3,)"
                R"("preview":"abc: )" +
                std::string(110, 'x') +
                "\xE2\x80\xA6"
                R"(","updates":true,"notebook_id":null,"created_at":10}])");

  struct Case {
    std::string title;
    std::string body;
    std::optional<std::string> edited;
    std::string preview;
  };
  // A blank title adds no prefix, leading blank lines are skipped, and 150 "y" come back as 140
  // with an ellipsis. " T " is trimmed and joined to the first line of the body alone. An edited
  // body replaces the proposed one, and an empty section gives an empty preview without an
  // ellipsis.
  const std::vector<Case> cases = {
      {"   ", "\n\n" + std::string(150, 'y'), std::nullopt, std::string(140, 'y') + "\xE2\x80\xA6"},
      {" T ", "first\nsecond", std::nullopt, "T: first"},
      {"T", "proposed", "edited", "T: edited"},
      {"", "", std::nullopt, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string gen = "q" + std::to_string(n++);
    // `n` has already been raised, so the times run 101, 102 and on. Each new proposal is the
    // newest in B, which is why index 0 below is the one just added; "p1" also belongs to B, but
    // its time is 10.
    generation({.id = gen, .origin = b_, .created_at = 100 + n});
    section(gen, gen + "-s", 0, c.title, c.body, std::nullopt, c.edited);
    EXPECT_EQ(list(b_)[0]["preview"], c.preview) << c.title;
  }
  // A proposal without sections is still listed, with an empty preview and a count of 0.
  generation({.id = "bare", .origin = b_, .created_at = 1000});
  EXPECT_EQ(list(b_)[0]["preview"], "");
  EXPECT_EQ(list(b_)[0]["sections"], 0);
}

TEST_F(ProposalTest, ListsNoticesAndCountsFollowSeenArchivedStatusAndLiveContexts) {
  auto nb = value_of("exploration_create", "{}").get<std::string>();
  // The creation times fix the expected order. Each of the next proposals differs from a plain
  // waiting one in a single respect, such as being seen, archived or already applied.
  generation({.id = "waiting", .origin = a_, .others = {b_}, .created_at = 60});
  generation({.id = "seen", .origin = a_, .created_at = 50, .seen_at = 51});
  generation({.id = "archived", .origin = a_, .created_at = 40, .archived_at = 41});
  generation(
      {.id = "applied", .origin = a_, .created_at = 30, .status = "applied", .exploration_id = nb});
  generation({.id = "update", .origin = a_, .created_at = 20, .exploration_id = nb});
  // This is the newest in A, so it would head the list if proposals from other providers were let
  // in.
  generation({.id = "mine", .origin = a_, .created_at = 70, .provider = "openai"});
  const std::string gone = context("Gone");
  // "orphan" belongs to the deleted context alone, while "half" also has the live context B. The
  // pair shows where one live context is enough.
  generation({.id = "orphan", .origin = gone, .created_at = 15});
  generation({.id = "half", .origin = gone, .others = {b_}, .created_at = 14});
  // The context is deleted after its proposals exist, so their rows still point to it.
  exec("UPDATE contexts SET deleted_at = 9 WHERE id = ?1", {gone});

  EXPECT_EQ(ids(list(a_)), (std::vector<std::string>{"waiting", "seen", "applied", "update"}));
  EXPECT_EQ(ids(list(a_, true)),
            (std::vector<std::string>{"waiting", "seen", "archived", "applied", "update"}));
  json::Value all = list(a_, true);
  EXPECT_EQ(all[1]["unread"], false);
  EXPECT_EQ(all[2]["archived"], true);
  EXPECT_EQ(all[3]["notebook_id"], nb);
  EXPECT_TRUE(all[4]["notebook_id"].is_null()) << "a proposal in review names no notebook";

  json::Value notices = value_of("proposal_notices", "{}");
  // Notices cover proposals that are in review, unseen and unarchived with at least one live
  // context. This leaves out "seen", "archived", "applied", "mine" and "orphan".
  EXPECT_EQ(ids(notices), (std::vector<std::string>{"waiting", "update", "half"}));
  // The deleted context is still named in the notice, with its state, so the origin of "half" is
  // not lost.
  EXPECT_EQ(json::dump(notices[2]["contexts"][0]),
            R"({"context_id":")" + gone + R"(","title":"Gone","role":"origin","state":"deleted"})");

  json::Value counts = value_of("proposal_unread_counts", "{}");
  std::map<std::string, int64_t> by_context;
  for (const auto& c : counts) by_context[c["context_id"]] = c["unread"];
  // A has "waiting" and "update", and B has "waiting" and "half". The deleted context is counted
  // too, with "orphan" and "half", so a proposal in two contexts adds to both and "orphan" is
  // counted though it gives no notice.
  EXPECT_EQ(by_context, (std::map<std::string, int64_t>{{a_, 2}, {b_, 2}, {gone, 2}}));
}

TEST_F(ProposalTest, AListStopsAtThe200Newest) {
  // Inserts 250 proposals in one statement, with `i` as both the number in the id and the creation
  // time, so the highest number is the newest.
  exec(
      "INSERT INTO exploration_generations(id, context_id, method, scope, status, provider, "
      "created_at, updated_at) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
      "WHERE i < 250) SELECT printf('g%03d', i), ?1, 'mcp@1', '{}', 'review', 'mcp', i, i FROM k",
      {a_});
  // Gives each of the new proposals its origin row, copied from its own context_id.
  exec(
      "INSERT INTO exploration_generation_contexts(generation_id, context_id, role, created_at) "
      "SELECT id, context_id, 'origin', 1 FROM exploration_generations",
      {});
  json::Value l = list(a_);
  ASSERT_EQ(l.size(), 200u);
  EXPECT_EQ(l[0]["id"], "g250");
  // The 200 newest of 250 run from 250 down to 51.
  EXPECT_EQ(l[199]["id"], "g051");
}

TEST_F(ProposalTest, OnlyTheMainWindowManagesProposals) {
  generation({.id = "p", .origin = a_});
  // One body holds the arguments of all four commands, so a missing one cannot be the cause of a
  // refusal.
  const std::string body = R"({"id":"p","context_id":")" + a_ + R"(","include_archived":false})";
  for (const char* cmd :
       {"proposal_list", "proposal_notices", "proposal_unread_counts", "proposal_delete"}) {
    Reply r = call(cmd, body, false, "capture");
    EXPECT_EQ(r.kind, ReplyKind::Error) << cmd;
    EXPECT_EQ(r.body,
              R"({"code":"proposal_not_here","message":"proposals can only be managed from the )"
              R"(main window"})");
  }
  // The delete command was among those refused, and the proposal is still in review.
  EXPECT_EQ(text("SELECT status FROM exploration_generations WHERE id = 'p'"), "review");
  // No window is named here, so the guard lets the call through and the argument check answers,
  // with plain text instead of a JSON error.
  EXPECT_EQ(call("proposal_list", R"({"context_id":1})").body,
            "invalid args `context_id` for command `proposal_list`: invalid type: integer `1`, "
            "expected a string");
}

TEST_F(ProposalTest, DeletingDiscardsAWaitingProposalAndRejectsItsPendingSections) {
  // An archived proposal can still be deleted while it waits, and the 7 makes it possible to see
  // that its archive time is kept.
  generation({.id = "p", .origin = a_, .archived_at = 7});
  section("p", "s1", 0, "one", "1", std::nullopt, "edited");
  section("p", "s2", 1, "two", "2");
  // A stale section is no longer pending, so deleting must leave its status alone and give it no
  // decision time.
  exec("UPDATE exploration_note_proposals SET status = 'stale' WHERE id = 's2'");
  section("p", "s3", 2, "three", "3");
  store_->shared->clock_override = 8000;
  const int64_t before = scalar("SELECT COUNT(*) FROM change_log");
  EXPECT_EQ(call("proposal_delete", R"({"id":"p"})").body, "null");
  // The two pending sections are rejected at the new clock time of 8000, the edited one included.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || status || ':' || COALESCE(decided_at, '-'), "
                 "' ') FROM (SELECT * FROM exploration_note_proposals ORDER BY id)"),
            "s1:rejected:8000 s2:stale:- s3:rejected:8000");
  // The proposal was unread, so deleting also marks it seen at 8000. The archive time stays at 7
  // and the revision goes from 1 to 2.
  EXPECT_EQ(text("SELECT status || ' ' || decided_at || ' ' || seen_at || ' ' || archived_at || "
                 "' ' || rev FROM exploration_generations WHERE id = 'p'"),
            "discarded 8000 8000 7 2");
  // The proposal and its two rejected sections together make one change_log row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), before + 1);
  // Deleting keeps the row: the proposal stays in the list as discarded. It is also archived, so
  // the list has to include archived ones to show it.
  EXPECT_EQ(list(a_, true)[0]["status"], "discarded");

  auto nb = value_of("exploration_create", "{}").get<std::string>();
  generation({.id = "applied", .origin = a_, .status = "applied", .exploration_id = nb});
  generation({.id = "mine", .origin = a_, .provider = "openai"});
  struct Case {
    std::string id;
    std::string error;
  };
  // "p" was discarded above, so deleting it again is refused with the same message as for an
  // applied one.
  const std::vector<Case> cases = {
      {"p",
       "invalid: invalid input: only a proposal still waiting can be deleted: one that was "
       "saved stays as the record of what was decided"},
      {"applied",
       "invalid: invalid input: only a proposal still waiting can be deleted: one "
       "that was saved stays as the record of what was decided"},
      {"mine", "invalid: invalid input: this is not a proposal from an AI app"},
      {"nope", "not_found: not found: conversion nope"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of("proposal_delete", R"({"id":")" + c.id + R"("})"), c.error);

  // This proposal is waiting and comes from an AI app, so the actor is the one thing that stands
  // in the way.
  generation({.id = "other", .origin = a_});
  store::Store agent = *store_;
  agent.actor = store::Actor{"bot", store::ActorKind::Agent};
  auto refused = services::delete_proposal(agent, "other");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "invalid input: only you can delete a proposal");
  // The refusal came before any write, so the status is unchanged.
  EXPECT_EQ(text("SELECT status FROM exploration_generations WHERE id = 'other'"), "review");
}

}  // namespace
}  // namespace qm::app
