// The registry of outside AI clients: who may change it, the name rule, exclusions kept as
// history, what a removed client looks like, and the access log's reading.
#include <gtest/gtest.h>

#include <string>

#include "services/contexts/context_service.h"
#include "services/mcp/client_registry.h"
#include "store/tx.h"
#include "tests/local_api/client_fixture.h"

namespace qm::services::mcp {
namespace {

// Calls the registry functions straight on a vault's store and checks the client they return
// against the rows underneath. The store carries the actor, which decides whether a change is
// allowed at all. The inherited clock starts at 1000 and is moved by hand, so times show which
// call wrote them. exclusions() counts either the whole history of a client's exclusions or only
// those still in force, which lets a test tell a lifted row from a deleted one.
class RegistryTest : public test::ClientVaultTest {
 protected:
  int64_t exclusions(const std::string& client, bool live_only) {
    return scalar(std::string("SELECT count(*) FROM ai_client_context_exclusions WHERE "
                              "client_id = ?1") +
                      (live_only ? " AND revoked_at IS NULL" : ""),
                  {client});
  }
};

TEST_F(RegistryTest, NamesAreTrimmedAndHeldToOneLineOfEightyCharacters) {
  const std::string eighty_wide(80, 'x');
  std::string eighty_multibyte;
  // In UTF-8 this letter takes two bytes, so the name is 160 bytes long and passes only if the
  // limit counts characters.
  for (int i = 0; i < 80; ++i) eighty_multibyte += "é";
  // Blanks at the ends go, but a tab or newline inside is refused, as are the other control
  // characters. The literals are split before the "b" because it is a hex digit and would be read
  // as part of the escape.
  struct Case {
    std::string name;
    bool ok;
    std::string stored;
  } cases[] = {
      {"  Desk  ", true, "Desk"},
      {eighty_multibyte, true, eighty_multibyte},
      {eighty_wide, true, eighty_wide},
      {eighty_wide + "x", false, ""},
      {"   ", false, ""},
      {"a\tb", false, ""},
      {"a\nb", false, ""},
      {"a\x7f"
       "b",
       false, ""},
      {"a\xc2\x85"
       "b",
       false, ""},  // U+0085, a C1 control
  };
  for (const Case& c : cases) {
    auto r = register_ai_client(*store_, c.name);
    // Fatal, because the branches below read either the value or the error, and the wrong one may
    // not be there.
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r->name, c.stored);
    } else {
      EXPECT_EQ(r.error().message(),
                "invalid input: a client's name is 1 to 80 characters, on one line");
    }
  }
  // Names need not be unique.
  add("Desk");
  // The other one is "  Desk  " from the table, stored without its blanks.
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_clients WHERE name = 'Desk'"), 2);
}

TEST_F(RegistryTest, OnlyTheUserChangesTheRegistry) {
  const AiClient c = add("Desk");
  const std::string ctx = context("Work");
  // A copy of the store on the same vault: only its actor changes, so *store_ still acts as the
  // user and the queries below see whatever the copy might write.
  store::Store other = *store_;
  other.actor = store::Actor{"mcp:" + c.id, store::ActorKind::Integration};
  // The calls run while the table is being filled, so all of them are over before the first result
  // is checked.
  struct Case {
    CoreResult<AiClient> r;
    std::string message;
  } cases[] = {
      {register_ai_client(other, "Other"), "register a client"},
      {set_client_may_propose(other, c.id, true), "change what a client may do"},
      {remove_ai_client(other, c.id), "remove a client"},
      {exclude_client_context(other, c.id, ctx), "choose what a client may read"},
      {include_client_context(other, c.id, ctx), "choose what a client may read"},
      // Before any other check: the id names nothing, yet the answer is the refusal.
      {remove_ai_client(other, "nobody"), "remove a client"},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.r.ok());
    EXPECT_EQ(k.r.error().message(), "invalid input: only you can " + k.message);
  }
  // No row was added for "Other", and may_propose keeps its starting value of 0.
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_clients"), 1);
  EXPECT_EQ(scalar("SELECT may_propose FROM ai_clients"), 0);
}

TEST_F(RegistryTest, ContextsListEveryLiveContextWithItsSwitchAndExclusion) {
  // Made before Alpha but expected after it, so the list cannot simply follow the order of
  // creation.
  const std::string b = context("beta", false);
  const std::string a = context("Alpha");
  const std::string archived = context("Archived");
  exec("UPDATE contexts SET archived_at = 5 WHERE id = ?1", {archived});
  // Made without the helper, which would add a policy row: this context has none.
  const std::string no_policy =
      create_context(*store_, NewContext{"gamma", std::nullopt, std::nullopt, std::nullopt})->id;
  const AiClient c = add("Desk");

  auto excluded = exclude_client_context(*store_, c.id, a);
  ASSERT_TRUE(excluded.ok()) << excluded.error().message();
  // Fatal, since the lines below index into the list. The three are Alpha, beta and gamma.
  ASSERT_EQ(excluded->contexts.size(), 3u);  // the archived one is not listed
  EXPECT_EQ(excluded->contexts[0].context_id, a);
  // The switch and the exclusion do not affect each other: Alpha is on and excluded, beta is off
  // and not excluded.
  EXPECT_TRUE(excluded->contexts[0].ai_enabled);
  EXPECT_TRUE(excluded->contexts[0].excluded);
  EXPECT_EQ(excluded->contexts[1].context_id, b);
  EXPECT_FALSE(excluded->contexts[1].ai_enabled);
  EXPECT_FALSE(excluded->contexts[1].excluded);
  EXPECT_EQ(excluded->contexts[2].context_id, no_policy);
  // Without a policy row the switch reads as off.
  EXPECT_FALSE(excluded->contexts[2].ai_enabled);

  // An archived context can still be left out or included.
  EXPECT_TRUE(exclude_client_context(*store_, c.id, archived).ok());
  EXPECT_TRUE(include_client_context(*store_, c.id, archived).ok());
}

TEST_F(RegistryTest, ExclusionsAreLiftedNeverChangedAndComeBackAsNewRows) {
  const std::string ctx = context("Work");
  const AiClient c = add("Desk");
  ASSERT_TRUE(include_client_context(*store_, c.id, ctx).ok());  // never excluded: nothing
  EXPECT_EQ(exclusions(c.id, false), 0);
  ASSERT_TRUE(exclude_client_context(*store_, c.id, ctx).ok());
  // Excluding twice succeeds but adds no second row while the first is in force.
  ASSERT_TRUE(exclude_client_context(*store_, c.id, ctx).ok());
  EXPECT_EQ(exclusions(c.id, false), 1);
  ASSERT_TRUE(include_client_context(*store_, c.id, ctx).ok());
  // Lifting marks the row instead of deleting it: none is in force, but one remains in the
  // history.
  EXPECT_EQ(exclusions(c.id, true), 0);
  ASSERT_TRUE(exclude_client_context(*store_, c.id, ctx).ok());
  // The lifted row is not brought back; a second one is written, so the history holds two with one
  // in force.
  EXPECT_EQ(exclusions(c.id, false), 2);
  EXPECT_EQ(exclusions(c.id, true), 1);
}

TEST_F(RegistryTest, MissingDeletedAndRemovedAreRefusedAsSuch) {
  const std::string ctx = context("Work");
  const std::string gone = context("Gone");
  // The row is still in the table, but a deleted context is reported just like one that never
  // existed.
  exec("UPDATE contexts SET deleted_at = 5 WHERE id = ?1", {gone});
  const AiClient c = add("Desk");
  EXPECT_EQ(exclude_client_context(*store_, c.id, gone).error().message(),
            "not found: context " + gone);
  EXPECT_EQ(include_client_context(*store_, c.id, "nowhere").error().message(),
            "not found: context nowhere");
  EXPECT_EQ(set_client_may_propose(*store_, "nobody", true).error().message(),
            "not found: client nobody");
  EXPECT_EQ(remove_ai_client(*store_, "nobody").error().message(), "not found: client nobody");

  // Set first, so that the false seen after the removal comes from the removal and not from the
  // starting value.
  ASSERT_TRUE(set_client_may_propose(*store_, c.id, true).ok());
  auto removed = remove_ai_client(*store_, c.id);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->revoked_at, 1000);
  EXPECT_FALSE(removed->may_propose);  // stored as 1, shown as false
  // The context "Work" is live, yet a removed client lists none.
  EXPECT_TRUE(removed->contexts.empty());

  // Moves the clock on, so that a second removal that wrote its own time would show 2000. It
  // succeeds and keeps the first time, 1000.
  store_->shared->clock_override = 2000;
  auto again = remove_ai_client(*store_, c.id);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->revoked_at, 1000);
  // The context is live and the client's row exists, so the only ground for refusal is the
  // removal. Even setting may_propose to the false it already shows is refused.
  for (const auto& r :
       {set_client_may_propose(*store_, c.id, false), exclude_client_context(*store_, c.id, ctx),
        include_client_context(*store_, c.id, ctx)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid input: this client was removed");
  }
}

TEST_F(RegistryTest, ListsLiveClientsFirstNewestFirst) {
  const AiClient old_one = add("Old");
  store_->shared->clock_override = 2000;
  const AiClient gone = add("Gone");
  store_->shared->clock_override = 3000;
  const AiClient newest = add("New");
  // By creation time alone, Gone (2000) would stand between New (3000) and Old (1000); being
  // removed puts it last.
  ASSERT_TRUE(remove_ai_client(*store_, gone.id).ok());
  auto listed = list_ai_clients(*store_);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, newest.id);
  EXPECT_EQ((*listed)[1].id, old_one.id);
  EXPECT_EQ((*listed)[2].id, gone.id);
}

TEST_F(RegistryTest, TheAccessLogNamesRemovedClientsAndToleratesBadSubjects) {
  const AiClient c = add("Desk");
  // Removed before the log rows are written. The name still appears in the log because removal
  // keeps the client's row.
  ASSERT_TRUE(remove_ai_client(*store_, c.id).ok());
  // Subjects come in three shapes: a list of strings, text that is not JSON, and a list holding a
  // number; the last two are read as empty. 'stranger' has no client row, so its name is empty. l2
  // and l3 share the time 20, and l3 comes first in the answer.
  exec(
      "INSERT INTO ai_client_access_log(id, client_id, tool, subjects, outcome, at) VALUES "
      "('l1', ?1, 'search', '[\"a\",\"b\"]', 'ok', 10), "
      "('l2', 'stranger', 'read_context', 'not json', 'refused', 20), "
      "('l3', ?1, 'list_contexts', '[1]', 'ok', 20)",
      {c.id});
  auto all = read_access_log(*store_, std::nullopt, 10);
  ASSERT_TRUE(all.ok());
  json::Writer w;
  write_access_log(w, all.value());
  EXPECT_EQ(
      w.str(),
      R"([{"id":"l3","client_id":")" + c.id +
          R"(","client_name":"Desk","tool":"list_contexts","subjects":[],"outcome":"ok","at":20},)"
          R"({"id":"l2","client_id":"stranger","client_name":"","tool":"read_context","subjects":[],"outcome":"refused","at":20},)"
          R"({"id":"l1","client_id":")" +
          c.id +
          R"(","client_name":"Desk","tool":"search","subjects":["a","b"],"outcome":"ok","at":10}])");
  // The filter goes by the id stored in the log, so it also works for an id that is not
  // registered.
  auto one = read_access_log(*store_, std::string("stranger"), 10);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(read_access_log(*store_, std::nullopt, 1)->size(), 1u);
}

}  // namespace
}  // namespace qm::services::mcp
