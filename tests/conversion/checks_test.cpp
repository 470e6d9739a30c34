// Whether a conversion may go on or be resumed: its own context's state and permission, the
// other contexts it carries (by their saved setting or this run's newest answer), and whether
// the material it read is still where it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "conversion/conversion_fixture.h"
#include "services/conversion/conversion_checks.h"

namespace qm::services::testing {
namespace {

// Folds three outcomes into one text: an error, a reason to stop, and "none" when nothing stops
// the run. The prefix keeps a failed query from passing for a reason.
std::string reason_text(const CoreResult<std::optional<std::string>>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  return r.value().value_or("none");
}

class ChecksTest : public ConversionTest {
 protected:
  // A context with AI on and the remote destination granted.
  std::string allowed_context(const std::string& title) {
    const std::string id = make_context(title);
    allow(id);
    return id;
  }
  void revoke_all(const std::string& context) {
    exec("UPDATE context_ai_grants SET revoked_at = 9 WHERE context_id = ?1", {context});
  }
  // The update leaves context_id alone and marks the move in moved_to, so a check that compared
  // context_id by itself would miss it.
  void move_thought(const std::string& id, const std::string& to) {
    exec("UPDATE entries SET moved_to = ?2, moved_at = 9 WHERE id = ?1", {id, to});
  }
};

// Every case gets a fresh context and run. The reason for stopping the run and the permission
// check for the context must come to the same verdict, though they word it differently.
TEST_F(ChecksTest, TheConvertedContextStopsItByItsFirstFailingCheck) {
  // A server on this computer that hands the text to a model elsewhere: its reach is remote.
  const AiDestination local_elsewhere{"lm", "compatible", "http://127.0.0.1:1234",
                                      store::AiReach::ThisComputer, true};
  struct Case {
    std::string name;
    std::function<void(const std::string& ctx)> setup;
    AiDestination destination;
    std::string reason;
    std::string allowed;  // the outcome of check_ai_allowed_for_context
  };
  const std::vector<Case> cases = {
      {"allowed", [](const std::string&) {}, remote_destination(), "none", "ok"},
      {"deleted and then archived",
       [&](const std::string& ctx) {
         // Deleted and archived together must give context_deleted, so deletion is looked at
         // before the archive state.
         exec("UPDATE contexts SET deleted_at = 5 WHERE id = ?1", {ctx});
         archive(ctx);
       },
       remote_destination(), "context_deleted", "AI is not available: this context was deleted"},
      {"archived", [&](const std::string& ctx) { archive(ctx); }, remote_destination(),
       "context_archived", "AI is not available: this context is in the Archive"},
      {"AI turned off", [&](const std::string& ctx) { ai(ctx, false); }, remote_destination(),
       "ai_disabled", "AI is not available: AI is off for this context"},
      {"its grant withdrawn", [&](const std::string& ctx) { revoke_all(ctx); },
       remote_destination(), "destination_withdrawn",
       "not allowed: https://api.example.com (remote) has not been allowed for this context"},
      {"a grant of another reach",
       [&](const std::string& ctx) {
         AiDestination here = local_elsewhere;
         here.runs_elsewhere = false;
         grant(ctx, here);
       },
       local_elsewhere, "destination_withdrawn",
       "not allowed: http://127.0.0.1:1234 (remote) has not been allowed for this context"},
      {"a grant of that reach", [&](const std::string& ctx) { grant(ctx, local_elsewhere); },
       local_elsewhere, "none", "ok"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ctx = allowed_context("C" + std::to_string(n));
    const std::string id = "g" + std::to_string(n++);
    // Stored while the context still allows it; c.setup then changes the context under a run that
    // is already recorded.
    generation(id, ctx, scope_of(ctx), "running", c.destination);
    c.setup(ctx);
    const Conversion g = load(id);
    EXPECT_EQ(reason_text(conversion_stop_reason(db(), g, c.destination)), c.reason);
    auto allowed = check_ai_allowed_for_context(db(), ctx, c.destination);
    EXPECT_EQ(outcome(allowed), c.allowed);
    if (allowed.ok()) {
      EXPECT_EQ(allowed->destination.reach(), c.destination.reach());
    }
  }
  // An unknown context is an error rather than a reason, so a wrong id cannot pass for a context
  // that merely has AI off.
  auto none = context_availability(db(), "nope", remote_destination());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "not found: context nope");
}

// The run's own context stays allowed throughout, so a reason can come from the other one alone.
// That one may go on by its saved setting or by an allowing answer, and a standing of Declined
// takes it out of the check.
TEST_F(ChecksTest, AnotherContextGoesOnByItsSettingOrTheNewestAnswerForThisDestination) {
  AiDestination elsewhere = remote_destination();
  // Only the endpoint differs, so the case that uses it shows that an answer holds for one address
  // and not for the whole connection.
  elsewhere.endpoint = "https://other.example.com";
  struct Case {
    std::string name;
    Standing standing;
    std::function<void(const std::string& gen, const std::string& other)> setup;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"its saved setting covers it", Standing::Saved, [](auto&, auto&) {}, "none"},
      {"deleted and then archived", Standing::Saved,
       [&](const std::string&, const std::string& other) {
         exec("UPDATE contexts SET deleted_at = 5 WHERE id = ?1", {other});
         archive(other);
       },
       "context_unavailable"},
      {"AI off without an answer", Standing::Saved,
       [&](const std::string&, const std::string& other) { ai(other, false); },
       "permission_changed"},
      {"allowed once for this run", Standing::AllowedOnce,
       [&](const std::string& gen, const std::string& other) {
         // With the grants withdrawn, the answer is all that can still carry this context.
         revoke_all(other);
         answer(gen, other, "allowed_once", 1);
       },
       "none"},
      {"allowed, then declined", Standing::AllowedOnce,
       [&](const std::string& gen, const std::string& other) {
         revoke_all(other);
         answer(gen, other, "allowed_once", 1);
         // Time 2 beats time 1: the newest answer counts, so an earlier allowed_once does not
         // outlive a later refusal.
         answer(gen, other, "declined", 2);
       },
       "permission_changed"},
      {"declined, then allowed in the same millisecond", Standing::AllowedOnce,
       [&](const std::string& gen, const std::string& other) {
         revoke_all(other);
         answer(gen, other, "declined", 3);
         // Both answers carry time 3, so the time cannot decide between them; the one written
         // second has to win.
         answer(gen, other, "allowed_once", 3);
       },
       "none"},
      {"allowed for another address", Standing::AllowedOnce,
       [&](const std::string& gen, const std::string& other) {
         revoke_all(other);
         answer(gen, other, "allowed_once", 1, elsewhere);
       },
       "permission_changed"},
      {"declined in the scope, so not carried", Standing::Declined,
       [&](const std::string&, const std::string& other) {
         // For a carried context this deletion would give context_unavailable, as in the second
         // case. A declined one is not carried, so its state does not matter to the run.
         exec("UPDATE contexts SET deleted_at = 5 WHERE id = ?1", {other});
       },
       "none"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string own = allowed_context("Own" + std::to_string(n));
    const std::string other = allowed_context("Other" + std::to_string(n));
    const std::string id = "g" + std::to_string(n++);
    Scope scope = scope_of(own);
    scope.contexts.push_back({other, c.standing});
    generation(id, own, scope);
    c.setup(id, other);
    const Conversion g = load(id);
    EXPECT_EQ(reason_text(conversion_stop_reason(db(), g, remote_destination())), c.reason);
    // The check of a single context is not handed the standing, so it is compared just for
    // contexts the run carries; passing over declined ones is tested through the check of the
    // whole run.
    if (c.standing != Standing::Declined) {
      EXPECT_EQ(reason_text(other_context_reason(db(), id, other, remote_destination())), c.reason);
    }
  }
}

TEST_F(ChecksTest, MaterialCountsAsChangedWhenMovedOrGoneNeverWhenEdited) {
  const std::string ctx = allowed_context("Work");
  const std::string elsewhere = make_context("Elsewhere");
  const std::string nb = store::new_id();
  exec("INSERT INTO explorations(id, title, created_at, updated_at) VALUES (?1, 'Book', 1, 1)",
       {nb});
  // scope fills in what the run read before the run is stored, and change then acts on the vault.
  // Rows with an empty change test what the stored scope leads to by itself.
  struct Case {
    std::string name;
    std::function<void(Scope&)> scope;
    std::function<void(const Entry&)> change;
    bool changed;
  };
  auto thought_item = [&](const Entry& e, std::vector<std::string> contexts) {
    return Item{"t1", "entry", e.id, e.rev, std::move(contexts), ""};
  };
  // The lambdas hold this variable by reference. The table is built before any thought exists and
  // the loop assigns a new one each round, so the cases see the thought of their own round when
  // they are called.
  Entry current;
  const std::vector<Case> cases = {
      {"a thought edited in place", [&](Scope& s) { s.items = {thought_item(current, {ctx})}; },
       [&](const Entry& e) {
         // rev rises above the one kept in the item and still nothing counts as changed: the check
         // asks where the thought is, not which revision it has.
         exec("UPDATE entries SET body = 'edited', rev = rev + 1 WHERE id = ?1", {e.id});
       },
       false},
      {"a thought moved away", [&](Scope& s) { s.items = {thought_item(current, {ctx})}; },
       [&](const Entry& e) { move_thought(e.id, elsewhere); }, true},
      {"a thought deleted", [&](Scope& s) { s.items = {thought_item(current, {ctx})}; },
       [&](const Entry& e) { exec("UPDATE entries SET deleted_at = 9 WHERE id = ?1", {e.id}); },
       true},
      {"a thought read for another context",
       [&](Scope& s) { s.items = {thought_item(current, {elsewhere})}; }, [](const Entry&) {},
       true},
      {"a thought read without a context", [&](Scope& s) { s.items = {thought_item(current, {})}; },
       [](const Entry&) {}, true},
      {"a note and a reference that never were",
       [&](Scope& s) {
         // Ids without a row count as gone, just like deleted material. A target notebook without
         // a row is treated the other way, as the last case shows.
         s.items = {{"n1", "exploration_note", "no-note", 1, {ctx}, ""},
                    {"r1", "ref", "no-ref", 1, {ctx}, ""}};
       },
       [](const Entry&) {}, true},
      {"the context's own fields",
       [&](Scope& s) {
         s.items = {{"c1", "context", ctx, 1, {ctx}, ""}};
       },
       [](const Entry&) {}, false},
      {"a target notebook deleted", [&](Scope& s) { s.target = nb; },
       [&](const Entry&) { exec("UPDATE explorations SET deleted_at = 9 WHERE id = ?1", {nb}); },
       true},
      {"a target notebook that is not there", [&](Scope& s) { s.target = "missing"; },
       [](const Entry&) {}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The notebook is shared by all rounds and one case deletes it, so each round starts by
    // putting it back.
    exec("UPDATE explorations SET deleted_at = NULL WHERE id = ?1", {nb});
    // Must come before c.scope, which copies the id and revision of current into the items.
    current = add(ctx, EntryKind::Thought, "thought " + std::to_string(n));
    const std::string id = "g" + std::to_string(n++);
    Scope scope = scope_of(ctx);
    c.scope(scope);
    generation(id, ctx, scope);
    c.change(current);
    const Conversion g = load(id);
    auto changed = sources_changed(db(), g);
    ASSERT_TRUE(changed.ok()) << changed.error().message();
    EXPECT_EQ(changed.value(), c.changed);
    // The context stays allowed in each case, so changed material is the one thing that can stop
    // the run, and the reason must follow the flag.
    EXPECT_EQ(reason_text(conversion_stop_reason(db(), g, remote_destination())),
              c.changed ? "source_changed" : "none");
  }
}

TEST_F(ChecksTest, AResumeAsksAgainAboutContextsThatNoLongerAllowIt) {
  const std::string own = allowed_context("Own");
  const std::string asked = allowed_context("Asked");
  const std::string folder = store::new_id();
  exec("INSERT INTO folders(id, name, created_at, updated_at) VALUES (?1, 'Clients', 1, 1)",
       {folder});
  exec("UPDATE contexts SET folder_id = ?2 WHERE id = ?1", {asked, folder});
  const std::string fine = allowed_context("Fine");
  Scope scope = scope_of(own);
  scope.contexts.push_back({fine, Standing::Saved});
  scope.contexts.push_back({asked, Standing::AllowedOnce});
  // Two of the three items belong to Asked: c2, and n1, which it shares with Own. A shared item
  // still counts, hence "items":2 in the question.
  scope.items = {{"c1", "context", own, 1, {own}, ""},
                 {"c2", "context", asked, 1, {asked}, ""},
                 {"n1", "exploration_note", "n", 1, {asked, own}, ""}};
  // Asked is named by nb1 and nb2, but nb2 has a count of 0 and does not show up in the question,
  // and nb3 belongs to Own alone. That leaves nb1 with its 2 notes.
  scope.notebooks = {{"nb1", "Shared", 5, 2, true, false, {own, asked}},
                     {"nb2", "Unread", 5, 0, false, false, {asked}},
                     {"nb3", "Mine", 5, 1, false, false, {own}}};
  exec(
      "INSERT INTO explorations(id, title, created_at, updated_at) VALUES ('nb1', 'Shared', 1, "
      "1)");
  exec(
      "INSERT INTO exploration_notes(id, exploration_id, title, position, created_at, updated_at) "
      "VALUES "
      "('n', 'nb1', '', 0, 1, 1)");
  generation("g", own, scope, "stopped");
  // The scope still says AllowedOnce, but with the grants gone and no answer stored for this run
  // that is not enough, so Asked must be asked about again. Fine keeps its grant and raises no
  // question.
  revoke_all(asked);
  auto questions = check_conversion_resumable(db(), load("g"), remote_destination());
  ASSERT_TRUE(questions.ok()) << questions.error().message();
  ASSERT_EQ(questions->size(), 1u);
  json::Writer w;
  write_context_question(w, questions->front());
  EXPECT_EQ(w.str(), R"({"context_id":")" + asked +
                         R"(","title":"Asked","folder":"Clients","notebooks":[{"id":"nb1",)"
                         R"("title":"Shared","notes":2}],"items":2,"chars":0,)"
                         R"("estimated_tokens":0,"answer":null,"chosen":false})");
  // The same notebooks as in the question, but here the keys come as id, notes, title, so the two
  // texts cannot be compared with each other directly.
  EXPECT_EQ(json::dump(question_notebooks_value(questions->front().notebooks)),
            R"([{"id":"nb1","notes":2,"title":"Shared"}])");

  // Answered again for this run, the resume has nothing to ask.
  answer("g", asked, "allowed_once", 50);
  questions = check_conversion_resumable(db(), load("g"), remote_destination());
  ASSERT_TRUE(questions.ok()) << questions.error().message();
  EXPECT_TRUE(questions->empty());
}

// The first case has a wrong status, a deleted context and another connection at once and must
// still name the status, so that is checked first. A carried context that was archived is a
// refusal here, not a question to ask again.
TEST_F(ChecksTest, AResumeIsRefusedInTheOrderOfItsChecks) {
  AiDestination other = remote_destination();
  // The address stays the same: another connection id is enough by itself for the refusal.
  other.connection_id = "conn-2";
  struct Case {
    std::string name;
    std::string status;
    std::function<void(const std::string& own, const std::string& carried)> setup;
    AiDestination destination;
    std::string outcome;
  };
  const std::string only = "invalid input: only a stopped or failed conversion can be resumed";
  const std::vector<Case> cases = {
      {"running, also when everything else is wrong", "running",
       [&](const std::string& own, const std::string&) {
         exec("UPDATE contexts SET deleted_at = 5 WHERE id = ?1", {own});
       },
       other, only},
      {"in review", "review", [](auto&, auto&) {}, remote_destination(), only},
      {"another connection", "failed", [](auto&, auto&) {}, other,
       "invalid input: this conversion was started for another connection or address; it can "
       "only go on with the same one"},
      {"no recorded reach", "failed",
       [&](const std::string&, const std::string&) {
         // The trigger has to go first, or it would block the update. The destination is the one
         // the run was started for, yet a reach that was not recorded cannot be matched, so the
         // resume is refused as if for another connection.
         exec("DROP TRIGGER exploration_generations_asked_immutable");
         exec("UPDATE exploration_generations SET reach = NULL");
       },
       remote_destination(),
       "invalid input: this conversion was started for another connection or address; it can "
       "only go on with the same one"},
      {"AI off for its own context", "stopped",
       [&](const std::string& own, const std::string&) { ai(own, false); }, remote_destination(),
       "AI is not available: AI is off for this context"},
      {"a carried context archived", "stopped",
       [&](const std::string&, const std::string& carried) { archive(carried); },
       remote_destination(),
       "invalid input: \xE2\x80\x9C"
       "Carried\xE2\x80\x9D is archived or deleted now: start a new "
       "conversion"},
      {"a thought moved since", "stopped",
       [&](const std::string& own, const std::string& carried) {
         // The run's own context holds one entry, so the query finds the thought the scope names.
         // Moving it into a context the run also carries still counts as moved.
         move_thought(text("SELECT id FROM entries WHERE context_id = ?1", {own}).value(), carried);
       },
       remote_destination(),
       "invalid input: thoughts or notes this conversion reads were deleted or moved since: start "
       "a new conversion"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string own = allowed_context("Own");
    const std::string carried = allowed_context("Carried");
    const Entry e = add(own, EntryKind::Thought, "t");
    Scope scope = scope_of(own);
    scope.contexts.push_back({carried, Standing::Saved});
    scope.items = {{"t1", "entry", e.id, e.rev, {own}, ""}};
    const std::string id = "g" + std::to_string(n++);
    generation(id, own, scope, c.status);
    c.setup(own, carried);
    auto r = check_conversion_resumable(db(), load(id), c.destination);
    EXPECT_EQ(outcome(r), c.outcome);
  }
}

}  // namespace
}  // namespace qm::services::testing
