// A context's AI switch and its destinations: the rules the vault keeps whatever code writes, and
// the four commands through the real dispatcher with connections set up on the device.
#include "services/conversion/ai_permission.h"

#include <gtest/gtest.h>

#include "runtime/ai_state.h"
#include "services/contexts/context_service.h"
#include "store/tx.h"
#include "support/app_test.h"

namespace qm::test {
namespace {

// One context and three connections that cover the ways a destination is judged: a provider's own
// address, plain http on the local network, and https on the local network. The clock stands at
// 1000 until a test moves it, so allowed_at is known.
class AiPermissionTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (HasFatalFailure()) return;
    ai_ = std::make_shared<app::AiState>();
    app_.manage(ai_);
    store_->shared->clock_override = 1000;
    ctx_ = context("Thesis");
    add_connection("remote", "anthropic", "");
    add_connection("lan", "lm_studio", "http://192.168.1.20:1234");
    add_connection("lan_tls", "openai_compatible", "https://192.168.1.21");
  }

  std::string context(const std::string& title) {
    auto c = services::create_context(
        *store_, services::NewContext{title, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(c.ok());
    return c.ok() ? c.value().id : std::string();
  }
  // Adds the connection to the settings, not to the vault. Its address is stored as already
  // confirmed, yet a context still has to confirm a local network address for itself: the two
  // agreements are separate.
  void add_connection(const std::string& id, const std::string& kind, const std::string& address) {
    ai::Connection c;
    c.id = id;
    c.kind = kind;
    c.name = id;
    c.address = address;
    c.confirmed_address = address;
    c.model = "m";
    state_->settings.ai.connections.push_back(c);
  }
  // Joins the JSON as plain text without escaping, so the values must need none, and rest has to
  // bring its own leading comma.
  std::string body(const std::string& ctx, const std::string& rest = "") {
    return R"({"context_id":")" + ctx + "\"" + rest + "}";
  }
  json::Value enable(bool on) {
    return value_of("ai_set_enabled",
                    body(ctx_, on ? R"(,"enabled":true)" : R"(,"enabled":false)"));
  }
  json::Value allow(const std::string& connection, bool confirm = false) {
    return value_of("ai_destination_allow",
                    body(ctx_, R"(,"connection_id":")" + connection +
                                   R"(","confirm_local_network":)" + (confirm ? "true" : "false")));
  }
  // Sends the same request as allow but expects a refusal, and gives back the error's code and
  // message as one string.
  std::string allow_error(const std::string& connection, bool confirm = false) {
    return error_of("ai_destination_allow",
                    body(ctx_, R"(,"connection_id":")" + connection +
                                   R"(","confirm_local_network":)" + (confirm ? "true" : "false")));
  }
  int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table); }

  std::shared_ptr<app::AiState> ai_;
  std::string ctx_;
};

TEST_F(AiPermissionTest, SettingOfAContextNeverSetAndOfOneMissing) {
  app::Reply r = call("ai_setting", body(ctx_));
  ASSERT_EQ(r.kind, app::ReplyKind::Value) << r.body;
  // A context without a stored setting reads as off with a null time, so a reader can tell "never
  // set" from "turned off", which has a time.
  EXPECT_EQ(r.body, R"({"context_id":")" + ctx_ +
                        R"(","enabled":false,"updated_at":null,"destinations":[]})");
  EXPECT_EQ(error_of("ai_setting", body("nope")), "not_found: not found: context nope");
  // Only the main window may ask.
  app::Reply capture = call("ai_setting", body(ctx_), false, "capture");
  EXPECT_NE(capture.body.find("ai_not_here"), std::string::npos) << capture.body;
}

// Walks the switch through off, on, on, off. Only the two real changes leave a history row and
// raise rev; a repeated value returns the setting as it stands.
TEST_F(AiPermissionTest, TheSwitchWritesOnlyWhenItsValueChanges) {
  int64_t before = scalar("SELECT COUNT(*) FROM change_log");
  // Off for a context without a row writes nothing at all.
  EXPECT_EQ(enable(false)["enabled"], false);
  // The sum is 0 only if both tables are empty: being off needs no row to say so.
  EXPECT_EQ(count("context_ai_policy") + count("context_ai_policy_history"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), before);

  store_->shared->clock_override = 2000;
  json::Value on = enable(true);
  EXPECT_EQ(on["enabled"], true);
  EXPECT_EQ(on["updated_at"], 2000);
  store_->shared->clock_override = 3000;
  // The clock is at 3000 but the time stays 2000, because updated_at tells when the value last
  // changed, not when it was last asked for.
  EXPECT_EQ(enable(true)["updated_at"], 2000);  // the second on is the same setting
  EXPECT_EQ(count("context_ai_policy_history"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_type = 'ai_policy'"), 1);

  EXPECT_EQ(enable(false)["updated_at"], 3000);
  // One row per context is updated in place: the first on made rev 1 and the last off rev 2. The
  // history table keeps both values.
  EXPECT_EQ(scalar("SELECT rev FROM context_ai_policy"), 2);
  EXPECT_EQ(*text("SELECT group_concat(enabled || '/' || device_id, ' ') FROM "
                  "context_ai_policy_history ORDER BY created_at"),
            "1/" + store_->shared->device_id + " 0/" + store_->shared->device_id);
}

// Turning AI off also withdraws what was allowed, and turning it on does not bring that back, so
// each destination has to be agreed to again.
TEST_F(AiPermissionTest, TurningOffWithdrawsEveryLiveDestinationAndOnStartsWithNone) {
  enable(true);
  std::string remote = allow("remote")["id"];
  std::string lan = allow("lan", true)["id"];
  EXPECT_EQ(value_of("ai_setting", body(ctx_))["destinations"].size(), 2u);

  // A time of its own, so that revoked_at = 5000 below can only come from the switch.
  store_->shared->clock_override = 5000;
  EXPECT_EQ(enable(false)["destinations"].size(), 0u);
  EXPECT_EQ(enable(true)["destinations"].size(), 0u);
  EXPECT_EQ(count("context_ai_grants"), 2);
  // Both rows are kept and marked, not deleted. Allowing made rev 1 and withdrawing rev 2.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM context_ai_grants WHERE revoked_at = 5000 AND "
                   "revoked_kind = 'user' AND rev = 2"),
            2);
  // A withdrawal goes into the change log as a delete although the grant's row remains in its
  // table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_type = 'ai_grant' AND op = "
                   "'delete'"),
            2);
  // Agreeing again makes a new row beside the withdrawn one.
  EXPECT_NE(allow("remote")["id"], remote);
  EXPECT_EQ(count("context_ai_grants"), 3);
  (void)lan;
}

// Takes the checks one after another: AI must be on, the connection known, the context out of the
// Archive, and a local network address confirmed.
TEST_F(AiPermissionTest, AllowingADestination) {
  EXPECT_EQ(allow_error("remote"),
            "ai_unavailable: AI is not available: turn AI on for this context first");
  enable(true);
  json::Value g = allow("remote");
  // The connection has no address of its own, so the endpoint comes from its provider. The grant
  // keeps that address itself, not just the connection's id.
  EXPECT_EQ(json::dump(g),
            R"({"id":")" + std::string(g["id"]) + R"(","context_id":")" + ctx_ +
                R"(","connection_id":"remote","provider":"anthropic",)"
                R"("endpoint":"https://api.anthropic.com","endpoint_reach":"remote",)"
                R"("reach":"remote","network_confirmed":false,"allowed_at":1000,)"
                R"("allowed_by":{"kind":"user","identity":""},"revoked_at":null,)"
                R"("revoked_by":null})");
  EXPECT_EQ(allow("remote")["id"], g["id"]);  // the same destination twice is one grant
  EXPECT_EQ(count("context_ai_grants"), 1);

  // Another device on the network needs the user's word, with the warning for plain http.
  EXPECT_EQ(allow_error("lan"),
            "invalid: invalid input: http://192.168.1.20:1234 is another device on your local "
            "network, and your notes would travel to it unencrypted: confirm it to allow it");
  // With https the warning about unencrypted notes is gone, but the confirmation is still needed:
  // it is about where the notes go, not only about how.
  EXPECT_EQ(allow_error("lan_tls"),
            "invalid: invalid input: https://192.168.1.21 is another device on your local "
            "network: confirm it to allow it");
  EXPECT_EQ(allow("lan", true)["network_confirmed"], true);
  EXPECT_EQ(allow("lan_tls", true)["endpoint_reach"], "local_network");

  EXPECT_EQ(allow_error("gone"),
            "ai_connection_unknown: that connection is not set up on this computer");
  // Sets only archived_at, so AI is still on and the refusals below come from the Archive check
  // alone.
  exec("UPDATE contexts SET archived_at = 9 WHERE id = ?1", {ctx_});
  EXPECT_EQ(allow_error("remote"),
            "invalid: invalid input: this context is in the Archive. Restore it first");
  // AI is already on, so this would change nothing, and it is refused all the same: the Archive is
  // checked before the value is compared.
  EXPECT_EQ(error_of("ai_set_enabled", body(ctx_, R"(,"enabled":true)")),
            "invalid: invalid input: this context is in the Archive. Restore it first");
}

// Withdrawing twice gives the same answer, but only the first one writes: rev goes from 1 to 2 and
// stays there, and the change log does not grow. An id that does not exist is an error, not a
// silent success.
TEST_F(AiPermissionTest, RevokingAGrant) {
  enable(true);
  std::string id = allow("remote")["id"];
  std::string arg = R"({"grant_id":")" + id + "\"}";
  EXPECT_EQ(call("ai_destination_revoke", arg).body, "null");
  int64_t changes = scalar("SELECT COUNT(*) FROM change_log");
  EXPECT_EQ(call("ai_destination_revoke", arg).body, "null");  // already withdrawn: unchanged
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), changes);
  EXPECT_EQ(scalar("SELECT rev FROM context_ai_grants"), 2);
  EXPECT_EQ(error_of("ai_destination_revoke", R"({"grant_id":"x"})"),
            "not_found: not found: AI destination x");
}

// Widening what AI may do is kept for the user; narrowing it is open to other actors and records
// their kind and identity.
TEST_F(AiPermissionTest, OnlyTheUserTurnsAiOnOrAllows) {
  store::Store other = *store_;
  // Changes the actor on a copy, so store_ still writes as the user further down.
  other.actor = store::Actor{"mcp:c1", store::ActorKind::Integration};
  EXPECT_EQ(services::set_context_ai_enabled(other, ctx_, true).error().message(),
            "invalid input: only you can turn AI on for a context");
  services::AiDestination d{"remote", "anthropic", "https://api.anthropic.com",
                            store::AiReach::Remote, false};
  // AI is off at this point, yet the error speaks of who is asking: the actor is checked before
  // the switch.
  EXPECT_EQ(services::allow_ai_destination(other, d, ctx_, false).error().message(),
            "invalid input: only you can allow where a context's notes are sent");
  // Turning off and withdrawing are open to anyone, and say who did it.
  ASSERT_TRUE(services::set_context_ai_enabled(*store_, ctx_, true).ok());
  ASSERT_TRUE(services::allow_ai_destination(*store_, d, ctx_, false).ok());
  // No grant is revoked by name here. The one allowed above is withdrawn by the switch and takes
  // over the actor who turned it off.
  ASSERT_TRUE(services::set_context_ai_enabled(other, ctx_, false).ok());
  EXPECT_EQ(*text("SELECT revoked_kind || ' ' || revoked_identity FROM context_ai_grants"),
            "integration mcp:c1");
  // The clock has not moved, so both history rows have the same created_at and rowid decides which
  // is the newer.
  EXPECT_EQ(*text("SELECT actor_kind FROM context_ai_policy_history ORDER BY created_at DESC, "
                  "rowid DESC LIMIT 1"),
            "integration");
}

// The three grants share the time 1000, so the time can't order them and the order of insertion
// has to. Withdrawing the middle one shows that the list leaves it out and keeps the others in
// place.
TEST_F(AiPermissionTest, ListsLiveGrantsOldestFirstInInsertionOrder) {
  enable(true);
  std::string a = allow("remote")["id"];
  std::string b = allow("lan", true)["id"];
  std::string c = allow("lan_tls", true)["id"];  // all three at the same time
  ASSERT_TRUE(services::revoke_ai_destination(*store_, b).ok());
  auto live = services::list_context_ai_grants(store_->shared->writer, ctx_);
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->size(), 2u);
  EXPECT_EQ((*live)[0].id, a);
  EXPECT_EQ((*live)[1].id, c);
}

// What the vault refuses whatever code writes.
TEST_F(AiPermissionTest, TheVaultKeepsTheRulesOfGrantsAndHistory) {
  // Writes past the services, so a refusal here comes from the database itself. Connection and
  // provider are the same in each row, so endpoint and reach alone tell two destinations apart.
  auto insert = [&](const std::string& endpoint, const std::string& endpoint_reach,
                    const std::string& reach, int confirmed) {
    auto r = store_->shared->writer.execute(
        "INSERT INTO context_ai_grants(id, context_id, connection_id, provider, endpoint, "
        "endpoint_reach, reach, network_confirmed, created_at, updated_at) VALUES (?1, ?2, 'c', "
        "'p', ?3, ?4, ?5, ?6, 1, 1)",
        {store::new_id(), ctx_, endpoint, endpoint_reach, reach, int64_t{confirmed}});
    return r.ok() ? std::string("ok") : r.error().text;
  };
  struct Case {
    const char* endpoint;
    const char* endpoint_reach;
    const char* reach;
    int confirmed;
    const char* outcome;
  };
  const Case cases[] = {
      {"http://192.168.1.2", "local_network", "local_network", 0,
       "an address on the local network needs your confirmation"},
      {"http://192.168.1.2", "local_network", "local_network", 1, "ok"},
      {"http://example.com", "remote", "remote", 0, "a remote address must use https"},
      {"HTTPS://example.com", "remote", "remote", 0, "a remote address must use https"},
      {"http://127.0.0.1:1", "this_computer", "local_network", 0, "unknown reach"},
      {"http://127.0.0.1:2", "this_computer", "remote", 0, "ok"},
      {"https://10.0.0.1", "local_network", "remote", 1, "ok"},
      {"https://a.example", "elsewhere", "remote", 0, "unknown reach"},
      // The unique live index: one live grant per destination.
      {"http://192.168.1.2", "local_network", "local_network", 1,
       "UNIQUE constraint failed: context_ai_grants.context_id, context_ai_grants.connection_id, "
       "context_ai_grants.provider, context_ai_grants.endpoint, context_ai_grants.reach"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(insert(c.endpoint, c.endpoint_reach, c.reach, c.confirmed), c.outcome) << c.endpoint;
  }
  auto run = [&](const std::string& sql) {
    auto r = store_->shared->writer.execute(sql);
    return r.ok() ? std::string("ok") : r.error().text;
  };
  // Needs the grants with reach 'remote' that the cases above stored: an UPDATE that matches no
  // row would come back as "ok" and show nothing.
  EXPECT_EQ(run("UPDATE context_ai_grants SET endpoint = 'https://b' WHERE reach = 'remote'"),
            "what was agreed to is never changed");
  EXPECT_EQ(run("DELETE FROM context_ai_grants"), "permissions are never erased");
  // Setting revoked_at once is the change that a live grant allows. After that the row is closed,
  // and even a later time is refused.
  EXPECT_EQ(
      run("UPDATE context_ai_grants SET revoked_at = 5 WHERE endpoint = 'http://127.0.0.1:2'"),
      "ok");
  EXPECT_EQ(
      run("UPDATE context_ai_grants SET revoked_at = 6 WHERE endpoint = 'http://127.0.0.1:2'"),
      "a withdrawn permission is never changed or restored");
  // Still refused while the first grant is live. Only the start of the message is compared, as the
  // full text was checked above.
  EXPECT_EQ(insert("http://192.168.1.2", "local_network", "local_network", 1).substr(0, 6),
            "UNIQUE");
  EXPECT_EQ(run("UPDATE context_ai_grants SET revoked_at = 7 WHERE endpoint = "
                "'http://192.168.1.2'"),
            "ok");
  // The index counts live grants only, so once the old one is withdrawn the same destination can
  // be allowed again in a new row.
  EXPECT_EQ(insert("http://192.168.1.2", "local_network", "local_network", 1), "ok");

  // Creates the policy row and its first history row. Without them the statements below would
  // touch nothing and succeed.
  enable(true);
  EXPECT_EQ(run("UPDATE context_ai_policy_history SET enabled = 0"), "history is append-only");
  EXPECT_EQ(run("DELETE FROM context_ai_policy_history"), "history is append-only");
  // The switch itself may change, but who created the setting and which context it belongs to are
  // fixed once the row exists.
  EXPECT_EQ(run("UPDATE context_ai_policy SET origin_kind = 'agent'"),
            "who created something is never changed");
  EXPECT_EQ(run("UPDATE context_ai_policy SET context_id = 'x'"),
            "a setting is never pointed somewhere else");
}

}  // namespace
}  // namespace qm::test
