// The review actions that answer with the draft, through the real command table, and the tree
// of a draft's sections with its moves.
#include "services/notebooks/proposal_review.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "json/json.h"
#include "services/contexts/context_service.h"
#include "services/conversion/proposal_tree.h"
#include "services/conversion/scope.h"
#include "store/tx.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

using services::PlacementChange;
using services::ProposalPlacement;

// Runs the draft commands against rows inserted straight into the tables, so a draft can have any
// status, provider or section tree without a conversion being run. The tests send JSON through
// call, value_of and error_of, then check the answer and the number of change_log rows. SetUp
// creates context "A", to which the drafts belong, and fixes the clock. The later tests call the
// services directly to try another actor, and pass plain placement lists to the tree functions,
// which need no store.
class ProposalReviewTest : public test::AppTest {
 protected:
  void SetUp() override {
    test::AppTest::SetUp();
    if (HasFatalFailure()) return;
    // The inserted rows carry times of 1 and 10, so a 5000 in an answer was written by a command.
    store_->shared->clock_override = 5000;
    auto c = services::create_context(*store_, {"A", {}, {}, {}});
    ASSERT_TRUE(c.ok());
    a_ = c->id;
  }
  // Builds the stored scope with `maps` one-element map groups. With two of them the progress
  // below reads 1 planned step for a draft that is not hierarchical and 4 for one that is.
  std::string scope(bool hierarchical = false, uint64_t maps = 0) {
    services::Scope s{.context_id = a_, .hierarchical = hierarchical};
    for (uint64_t i = 0; i < maps; ++i) s.maps.push_back({i});
    s.contexts = {{a_, services::Standing::Converted}};
    s.left_out = {{"images", "not read", 2}};
    return services::scope_json(s);
  }
  // The defaults make a waiting proposal from an AI app. Another provider stands for a conversion
  // the user started, which cannot be marked seen or archived. The value 'Helper' in
  // requested_model comes back as the client's name.
  void generation(const std::string& id, const std::string& provider = "mcp",
                  const std::string& status = "review", bool hierarchical = false) {
    exec(
        "INSERT INTO exploration_generations(id, context_id, method, scope, status, title, "
        "provider, requested_model, created_at, updated_at) VALUES (?1, ?2, 'mcp@1', ?3, ?4, "
        "'Draft', ?5, 'Helper', 10, 10)",
        {id, a_, scope(hierarchical, 2), status, provider});
    // This row supplies the contexts with roles inside "proposal" in the answer. The draft's other
    // context list, the one with standings, comes from the scope JSON.
    exec(
        "INSERT INTO exploration_generation_contexts(generation_id, context_id, role, "
        "created_at) VALUES (?1, ?2, 'origin', 1)",
        {id, a_});
  }
  // The id doubles as the title, through ?1 used twice. The `placed` column is not set, so a new
  // section sorts by `position` until a move places it.
  void section(const std::string& gen, const std::string& id, int64_t position,
               const std::optional<std::string>& parent = std::nullopt,
               const std::string& status = "pending") {
    exec(
        "INSERT INTO exploration_note_proposals(id, generation_id, op, parent_proposal_id, "
        "position, title, body, status, created_at, updated_at) VALUES (?1, ?2, 'create', ?3, "
        "?4, ?1, '', ?5, 1, 1)",
        {id, gen, store::sql_opt(parent), position, status});
  }
  int64_t changes() { return scalar("SELECT COUNT(*) FROM change_log"); }
  // "id@depth" of each section of the draft in the answer's order.
  static std::vector<std::string> order(const json::Value& draft) {
    std::vector<std::string> out;
    for (const auto& s : draft["sections"]) {
      out.push_back(s["id"].get<std::string>() + "@" + std::to_string(s["depth"].get<int64_t>()));
    }
    return out;
  }
  // `parent` is pasted in as raw JSON, so callers pass null or an id with its own quotes, as in
  // R"("a")". A bare id would make the request invalid.
  json::Value move(const std::string& section, const std::string& parent, int64_t index) {
    return value_of("proposal_move", R"({"section_id":")" + section + R"(","parent":)" + parent +
                                         R"(,"index":)" + std::to_string(index) + "}");
  }
  std::string a_;
};

TEST_F(ProposalReviewTest, OpeningMarksSeenOnceAndAnswersTheWholeDraft) {
  generation("p");
  section("p", "s1", 0);
  const int64_t before = changes();
  Reply first = call("proposal_mark_seen", R"({"id":"p"})");
  ASSERT_EQ(first.kind, ReplyKind::Value) << first.body;
  // Comparing the whole text fixes the key order and the nulls as well as the values. Of the two
  // times, created_at keeps the inserted 10 while updated_at is 5000, because the opening was
  // written.
  EXPECT_EQ(first.body,
            R"({"id":"p","context_id":")" + a_ +
                R"(","context_title":"A","exploration_id":null,"status":"review","title":"Draft",)"
                R"("edited_title":null,"connection_id":"","provider":"mcp","endpoint":"",)"
                R"("reach":null,"requested_model":"Helper","models":[],"created_at":10,)"
                R"("updated_at":5000,"stop_reason":"","error":"","hierarchical":false,)"
                R"("progress":{"done":0,"planned":1,"stage":null},"input_tokens":null,)"
                R"("output_tokens":null,"sections":[{"id":"s1","parent_id":null,"depth":0,)"
                R"("placed":false,"position":0,"title":"s1","body":"","edited_title":null,)"
                R"("edited_body":null,"included":true,"sources":[],"findings":[],"op":"create",)"
                R"("target_note_id":null,"target_title":null,"current_body":null,)"
                R"("replaces_your_edits":false,"diff_accepted":false,"stale":false}],)"
                R"("findings":[],"contexts":[{"context_id":")" +
                a_ +
                R"(","title":"A","standing":"converted"}],"left_out":[{"what":"images",)"
                R"("reason":"not read","count":2}],"resumable":false,"updates":false,)"
                R"("proposed_by":"Helper","proposal":{"client":"Helper","unread":false,)"
                R"("archived":false,"contexts":[{"context_id":")" +
                a_ + R"(","title":"A","role":"origin","state":null}],"notebook_id":null}})");
  EXPECT_EQ(changes(), before + 1);
  // The clock moves on so that a second write would show. The answer still has 5000 as updated_at,
  // which proves that nothing was written.
  store_->shared->clock_override = 9000;
  EXPECT_EQ(call("proposal_mark_seen", R"({"id":"p"})").body, first.body);
  EXPECT_EQ(changes(), before + 1) << "the first opening stays";

  // Archiving is written only when it changes something, in either direction.
  EXPECT_EQ(value_of("proposal_archive", R"({"id":"p","archived":false})")["proposal"]["archived"],
            false);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(value_of("proposal_archive", R"({"id":"p","archived":true})")["proposal"]["archived"],
            true);
  value_of("proposal_archive", R"({"id":"p","archived":true})");
  // Two rows since the start: the opening and the first archive call. Archiving again adds none.
  EXPECT_EQ(changes(), before + 2);
  EXPECT_EQ(scalar("SELECT archived_at FROM exploration_generations WHERE id = 'p'"), 9000);
  // Section s1 could otherwise be moved, so the archive state alone causes this refusal.
  EXPECT_EQ(error_of("proposal_move", R"({"section_id":"s1","parent":null,"index":0})"),
            "invalid: invalid input: this proposal is archived: bring it back first");
  value_of("proposal_archive", R"({"id":"p","archived":false})");
  // A NULL column reads as std::nullopt, so bringing the proposal back clears the time instead of
  // storing zero.
  EXPECT_EQ(text("SELECT CAST(archived_at AS TEXT) FROM exploration_generations WHERE id = 'p'"),
            std::nullopt);
}

TEST_F(ProposalReviewTest, TheDraftShowsTheVaultsCurrentState) {
  generation("p", "mcp", "review", true);
  const std::string nb = value_of("exploration_create", "{}").get<std::string>();
  // A new notebook already has a note, and its id is needed as the target of the replacement.
  const std::string note =
      text("SELECT id FROM exploration_notes WHERE exploration_id = ?1", {nb}).value();
  value_of("exploration_note_save",
           R"({"id":")" + note + R"(","patch":{"title":"Mine","body":"my text"},"settle":true})");
  // The row is built to match the note and its own acceptance. Saving the note took it to revision
  // 2, which is the base_rev here, so it is not stale. The accepted hash is made from the same
  // base hash, title and body as the row, so the difference counts as accepted. Its source names
  // an entry that does not exist, to show the fallback label.
  exec(
      "INSERT INTO exploration_note_proposals(id, generation_id, op, target_note_id, base_rev, "
      "base_hash, title, body, sources, findings, status, accepted_diff_hash, created_at, "
      "updated_at) VALUES ('r', 'p', 'replace', ?1, 2, 'h', 'New', 'new text', ?2, "
      "'[{\"kind\":\"replaces_your_edits\",\"message\":\"m\"}]', 'pending', ?3, 1, 1)",
      {note,
       R"([{"tag":"t1","source_type":"entry","id":"gone","rev":3,"contexts":[")" + a_ +
           R"("],"extra":1}])",
       services::replacement_diff_hash("h", "New", "new text")});
  // The token counts are optional so that NULL can be stored, as for a step that reported none.
  struct Chunk {
    const char* stage;
    const char* status;
    const char* model;
    std::optional<int64_t> in, out;
  };
  int n = 0;
  for (const Chunk& c :
       std::vector<Chunk>{{"map", "complete", "m1", 10, 5},
                          {"map", "complete", "m1", 20, std::nullopt},
                          {"reduce", "streaming", "", std::nullopt, std::nullopt}}) {
    // The counter gives the id, the level and the ordinal, so the rows are k0, k1 and k2 with no
    // two alike.
    exec(
        "INSERT INTO synthesis_chunks(id, generation_id, stage, level, ordinal, input_hash, "
        "members, status, model, input_tokens, output_tokens, created_at, updated_at) VALUES "
        "(?1, 'p', ?2, ?3, ?3, '', '{}', ?4, ?5, ?6, ?7, 1, 1)",
        {"k" + std::to_string(n), c.stage, int64_t{n}, c.status, c.model, store::sql_opt(c.in),
         store::sql_opt(c.out)});
    ++n;
  }
  json::Value d = value_of("proposal_mark_seen", R"({"id":"p"})");
  // Two steps are complete, and the stage shown is that of the one still streaming.
  EXPECT_EQ(json::dump(d["progress"]), R"({"done":2,"planned":4,"stage":"reduce"})");
  // Both finished steps used "m1", which is listed once, and the empty model name of the third is
  // left out.
  EXPECT_EQ(json::dump(d["models"]), R"(["m1"])");
  // Input tokens add up to 10 + 20 = 30. Missing counts add nothing, so output stays at 5.
  EXPECT_EQ(d["input_tokens"], 30);
  EXPECT_EQ(d["output_tokens"], 5);
  const json::Value& s = d["sections"][0];
  // Title and text are read from the target note, not from the proposal, whose own are "New" and
  // "new text".
  EXPECT_EQ(s["target_title"], "Mine");
  EXPECT_EQ(s["current_body"], "my text");
  EXPECT_EQ(s["replaces_your_edits"], true);
  EXPECT_EQ(s["diff_accepted"], true);
  EXPECT_EQ(s["stale"], false);
  // A source that cannot be found is labelled with its id in brackets, while its context id still
  // resolves to a title.
  EXPECT_EQ(s["sources"][0]["label"], "(gone)");
  EXPECT_EQ(s["sources"][0]["context_title"], "A");

  // This second save takes the note past base_rev 2, which makes the section stale.
  value_of("exploration_note_save",
           R"({"id":")" + note + R"(","patch":{"body":"changed again"},"settle":true})");
  // The accepted hash was made from "new text", so it no longer fits a section whose body has been
  // edited.
  exec("UPDATE exploration_note_proposals SET edited_body = 'edited' WHERE id = 'r'");
  // The proposal is already seen, so this call serves as a plain read. It shows that these flags
  // are worked out on each answer and not kept from the first one.
  const json::Value later = value_of("proposal_mark_seen", R"({"id":"p"})")["sections"][0];
  EXPECT_EQ(later["stale"], true) << "the target note changed after the proposal";
  EXPECT_EQ(later["diff_accepted"], false) << "an edit withdraws the acceptance";
  EXPECT_EQ(later["current_body"], "changed again");
}

TEST_F(ProposalReviewTest, TheActionsRefuseWhatTheyMayNotTouch) {
  // One draft per kind of refusal: "mine" has the wrong provider, and "done" has the right one but
  // is already decided.
  generation("mine", "openai");
  section("mine", "m1", 0);
  generation("done", "mcp", "discarded");
  section("done", "d1", 0);
  struct Case {
    std::string cmd;
    std::string body;
    std::string error;
  };
  const std::string not_app = "invalid: invalid input: this is not a proposal from an AI app";
  const std::vector<Case> cases = {
      {"proposal_mark_seen", R"({"id":"mine"})", not_app},
      {"proposal_archive", R"({"id":"mine","archived":true})", not_app},
      {"proposal_mark_seen", R"({"id":"nope"})", "not_found: not found: conversion nope"},
      {"proposal_move", R"({"section_id":"d1","parent":null,"index":0})",
       "invalid: invalid input: this draft can no longer be changed"},
      {"proposal_move", R"({"section_id":"zz","parent":null,"index":0})",
       "not_found: not found: draft section zz"},
  };
  const int64_t before = changes();
  for (const Case& c : cases) EXPECT_EQ(error_of(c.cmd, c.body), c.error) << c.body;
  EXPECT_EQ(changes(), before);
  // The body has no section_id, yet proposal_move answers like the others, so the window is
  // checked before the arguments are read.
  for (const char* cmd : {"proposal_mark_seen", "proposal_archive", "proposal_move"}) {
    EXPECT_EQ(call(cmd, R"({"id":"mine"})", false, "capture").body,
              R"({"code":"proposal_not_here","message":"proposals can only be managed from the )"
              R"(main window"})");
  }

  // A conversion the user started may be arranged.
  EXPECT_EQ(order(move("m1", "null", 0)), std::vector<std::string>{"m1@0"});

  // A copy of the store with another actor leaves the fixture's own store acting as the user.
  store::Store agent = *store_;
  agent.actor = store::Actor{"bot", store::ActorKind::Agent};
  // This draft would also be refused for not coming from an AI app. The message about the actor
  // wins, so that check comes first.
  EXPECT_EQ(services::mark_proposal_seen(agent, "mine").error().message(),
            "invalid input: only you can open a proposal");
  EXPECT_EQ(services::archive_proposal(agent, "mine", true).error().message(),
            "invalid input: only you can archive a proposal");
  EXPECT_EQ(services::arrange_proposal(agent, "m1", std::nullopt, 0).error().message(),
            "invalid input: only you can arrange a proposal");
}

TEST_F(ProposalReviewTest, ArrangingPlacesTheMovedListsConsecutively) {
  generation("p");
  section("p", "a", 0);
  section("p", "b", 1);
  section("p", "c", 2);
  section("p", "a1", 0, "a");
  // An accepted section still shows in the tree, but takes no part in moves.
  section("p", "x", 3, std::nullopt, "accepted");
  const int64_t before = changes();
  // An index below zero counts as 0, so "c" goes to the front.
  json::Value d = move("c", "null", -3);
  EXPECT_EQ(order(d), (std::vector<std::string>{"c@0", "a@0", "a1@1", "b@0", "x@0"}));
  EXPECT_EQ(changes(), before + 1);
  // The whole top-level list is numbered afresh from 0, not just the moved section, and that still
  // makes one change_log row. Section "x" is not placed and sorts by its position of 3, after the
  // placed 0 to 2. Section "a1" is in another list and stays unplaced.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || placed_position, ' ') FROM (SELECT * FROM "
                 "exploration_note_proposals WHERE placed = 1 ORDER BY placed_position)"),
            "c:0 a:1 b:2");
  // The target index is a place among the children of "a", so "b" lands ahead of "a1".
  d = move("b", R"("a")", 0);
  EXPECT_EQ(order(d), (std::vector<std::string>{"c@0", "a@0", "b@1", "a1@1", "x@0"}));
  EXPECT_EQ(d["sections"][2]["parent_id"], "a");
  EXPECT_EQ(d["sections"][2]["placed"], true);
  // The last move put "b" under "a", so this one would close a loop.
  EXPECT_EQ(error_of("proposal_move", R"({"section_id":"a","parent":"b","index":0})"),
            "invalid: invalid input: a note cannot be moved into itself or beneath itself");
  // Section "x" is in the draft, but being accepted it cannot be a parent, and the message is the
  // one for an unknown parent.
  EXPECT_EQ(error_of("proposal_move", R"({"section_id":"c","parent":"x","index":0})"),
            "invalid: invalid input: that parent is not in this proposal");
}

// Sets the proposed position and leaves the user's placement untouched, which a test can then
// switch on by itself.
ProposalPlacement placement(const std::string& id, std::optional<std::string> parent,
                            int64_t position) {
  ProposalPlacement p;
  p.id = id;
  p.parent_proposal_id = std::move(parent);
  p.position = position;
  return p;
}

TEST(ProposalTree, OrderTiesCyclesAndTheNestingLimit) {
  // Equal positions by id; a placed section with no position counts as 0; a cycle follows.
  std::vector<ProposalPlacement> list = {
      placement("b", std::nullopt, 1), placement("a", std::nullopt, 1),
      placement("c", std::nullopt, 5), placement("y", "z", 0), placement("z", "y", 0)};
  // By its position of 5 "c" would come last. Placed without a position it sorts at 0, ahead of
  // "a" and "b" at 1.
  list[2].placed = true;
  std::vector<std::string> seen;
  for (auto [i, depth] : services::tree_order(list)) {
    seen.push_back(list[i].id + "@" + std::to_string(depth));
  }
  // "y" and "z" name each other as parent, so neither hangs from the top level. They are still
  // listed: the loop is opened at "y", with "z" one level below it.
  EXPECT_EQ(seen, (std::vector<std::string>{"c@0", "a@0", "b@0", "y@0", "z@1"}));

  // r1 has a chain of five below it: under a top-level section it fits, one deeper it does not.
  std::vector<ProposalPlacement> chain = {placement("top", std::nullopt, 0),
                                          placement("t1", "top", 0),
                                          placement("r1", std::nullopt, 1)};
  // Each new section hangs from the one before, giving r1 to r6 in a single line.
  std::string up = "r1";
  for (int i = 2; i <= 6; ++i) {
    chain.push_back(placement("r" + std::to_string(i), up, 0));
    up = "r" + std::to_string(i);
  }
  // Index 99 is past the end and counts as the end, so "r1" goes after "t1". With "top" at depth
  // 0, "r1" is at 1 and "r6" at 6, which is just allowed.
  auto fits = services::move_proposal_note(chain, "r1", std::string("top"), 99);
  ASSERT_TRUE(fits.ok()) << fits.error();
  std::vector<std::string> changes;
  for (const PlacementChange& c : fits.value()) {
    changes.push_back(c.id + ">" + c.parent.value_or("-") + ":" + std::to_string(c.position));
  }
  // Both lists are returned: the one "r1" left, now holding "top" alone, and the one it joined.
  // Sections r2 to r6 keep their parents and positions, so they are not listed.
  EXPECT_EQ(changes, (std::vector<std::string>{"top>-:0", "t1>top:0", "r1>top:1"}));
  // Under "t1" the chain starts at depth 2 and "r6" would reach 7. The check covers everything
  // below the moved section, not just the section itself.
  auto deep = services::move_proposal_note(chain, "r1", std::string("t1"), 0);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "notes nest at most 6 levels deep");
  EXPECT_EQ(services::move_proposal_note(chain, "r6", std::nullopt, 0).ok(), true);
  EXPECT_EQ(services::move_proposal_note(chain, "nope", std::nullopt, 0).error(),
            "that note is not in this proposal");
}

}  // namespace
}  // namespace qm::app
