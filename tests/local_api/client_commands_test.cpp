// The AI-client commands through the real command table: the main-window guard, tokens kept
// in the keychain, the client configuration's exact text, and the keychain's failures.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "json/json.h"
#include "local_api/mcp_service.h"
#include "support/app_test.h"
#include "tests/local_api/key_store_stub.h"

namespace qm::app {
namespace {

// Sends the client commands through the app's command table with JSON bodies, then compares the
// replies with the ai_clients rows and with what the key store holds. SetUp gives the service
// temporary paths and the same scripted key store the test holds in keys_, so a failure switched
// on there is met by the next command that uses the keychain. The clock stands at 7000, which
// makes the times in exact texts predictable. Most tests register a client with add(), take the id
// out of the answer and build later bodies from it with id_body().
class ClientCommandsTest : public test::AppTest {
 protected:
  void SetUp() override {
    test::AppTest::SetUp();
    // A fatal assertion ends only the function it is in, so a failed base SetUp would return here
    // and the lines below would use a store that may not exist.
    if (HasFatalFailure()) return;
    store_->shared->clock_override = 7000;
    service_ = std::make_shared<local_api::McpService>();
    service_->socket_path = dir_.path() / "mcp.sock";
    service_->companion_path = dir_.path() / "bin" / "qm-mcp";
    service_->key_store = keys_;
    app_.manage(service_);
  }
  // The name goes into the JSON unescaped, so it must hold no quote, backslash or control
  // character.
  json::Value add(const std::string& name) {
    return value_of("mcp_client_add", R"({"name":")" + name + R"("})");
  }
  static std::string id_body(const std::string& id) { return R"({"id":")" + id + R"("})"; }
  // Counts removed clients too, since the query has no condition on revoked_at.
  int64_t clients() { return scalar("SELECT count(*) FROM ai_clients"); }

  std::shared_ptr<test::ScriptedKeyStore> keys_ = std::make_shared<test::ScriptedKeyStore>();
  std::shared_ptr<local_api::McpService> service_;
};

TEST_F(ClientCommandsTest, AddKeepsTheTokenAndHandsOutTheConfigurationAgain) {
  json::Value added = add("Desk");
  const std::string id = added["client"]["id"].get<std::string>();
  const std::string token = added["token"].get<std::string>();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // peek() goes past the scripted failures and the call counter, so looking here does not disturb
  // a later check of calls.
  EXPECT_EQ(keys_->peek("mcp-client:" + id), token);

  const std::string pipe = (dir_.path() / "mcp.sock").string();
  const std::string command = (dir_.path() / "bin" / "qm-mcp").string();
  // The whole text is compared: two-space indents, keys in alphabetical order, no newline at the
  // end. The paths are pasted in unescaped, so the match relies on a temporary directory whose
  // path needs no JSON escaping.
  EXPECT_EQ(added["json"].get<std::string>(),
            "{\n  \"mcpServers\": {\n    \"quillmere\": {\n      \"args\": [],\n"
            "      \"command\": \"" +
                command +
                "\",\n      \"env\": {\n"
                "        \"QM_MCP_CLIENT\": \"" +
                id +
                "\",\n"
                "        \"QM_MCP_PIPE\": \"" +
                pipe +
                "\",\n"
                "        \"QM_MCP_TOKEN\": \"" +
                token + "\"\n      }\n    }\n  }\n}");
  EXPECT_EQ(json::dump(added["client"]),
            R"({"id":")" + id +
                R"(","name":"Desk","created_at":7000,"revoked_at":null,)"
                R"("may_propose":false,"contexts":[]})");
  EXPECT_EQ(added["command"], command);
  // No file stands at bin/qm-mcp yet; the configuration is handed out all the same, with only this
  // flag telling.
  EXPECT_EQ(added["command_found"], false);
  EXPECT_EQ(added["pipe"], pipe);

  // The same answer again, key for key; with the companion in place it is found.
  EXPECT_EQ(json::dump(value_of("mcp_client_config", id_body(id))), json::dump(added));
  // An ofstream does not create directories, so bin must exist first. The unnamed stream on the
  // next line closes at the end of its statement, so the file is in place before the command
  // looks.
  std::filesystem::create_directories(dir_.path() / "bin");
  std::ofstream(dir_.path() / "bin" / "qm-mcp") << "#!/bin/sh\n";
  EXPECT_EQ(value_of("mcp_client_config", id_body(id))["command_found"], true);
}

TEST_F(ClientCommandsTest, RefusalsAnswerTheirCodesAndLeaveNothingBehind) {
  // The name is a valid one, so the refusal can only be about the calling window, "capture".
  EXPECT_EQ(
      call("mcp_client_add", R"({"name":"Desk"})", false, "capture").body,
      R"({"code":"mcp_not_here","message":"AI clients can only be managed from the main window"})");
  EXPECT_EQ(clients(), 0);
  // Three blanks would pass a plain length check of 1 to 80; they are refused because nothing is
  // left after trimming.
  EXPECT_EQ(error_of("mcp_client_add", R"({"name":"   "})"),
            "invalid: invalid input: a client's name is 1 to 80 characters, on one line");
  // Neither refusal got as far as the keychain. An unknown id must not reach it either, which the
  // same check further down shows.
  EXPECT_EQ(keys_->calls, 0);
  EXPECT_EQ(error_of("mcp_client_config", id_body("nobody")), "not_found: no such client");
  EXPECT_EQ(error_of("mcp_client_remove", id_body("nobody")),
            "not_found: not found: client nobody");
  EXPECT_EQ(keys_->calls, 0);

  // A client whose keychain entry was lost.
  const std::string id = add("Desk")["client"]["id"].get<std::string>();
  // Deleting the entry directly leaves the client's row live, so the next answer is about the
  // token and not about the client.
  ASSERT_TRUE(keys_->remove("mcp-client:" + id).ok());
  EXPECT_EQ(error_of("mcp_client_config", id_body(id)),
            "not_found: this client's token is not on this computer");
  // The scripted failure is tested before the lookup, so it shows although the entry is already
  // gone. An unreadable keychain gets the code key_store, an empty one not_found.
  keys_->fail_get = "the credential store failed: locked";
  EXPECT_EQ(error_of("mcp_client_config", id_body(id)),
            "key_store: the credential store failed: locked");
}

TEST_F(ClientCommandsTest, ATokenTheKeychainRefusesUnregistersTheClient) {
  keys_->fail_set = "the credential store failed: no keyring";
  EXPECT_EQ(error_of("mcp_client_add", R"({"name":"Desk"})"),
            "key_store: the token could not be kept: the credential store failed: no keyring");
  // The row stays as a revoked one instead of being deleted, so a failed add still leaves one
  // entry in the client list.
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_clients WHERE revoked_at IS NOT NULL"), 1);
  EXPECT_EQ(value_of("mcp_clients")[0]["revoked_at"], 7000);
}

TEST_F(ClientCommandsTest, RemoveDeletesTheTokenAndSaysSoWhenItCannot) {
  const std::string id = add("Desk")["client"]["id"].get<std::string>();
  json::Value removed = value_of("mcp_client_remove", id_body(id));
  EXPECT_EQ(removed["revoked_at"], 7000);
  EXPECT_FALSE(keys_->peek("mcp-client:" + id));
  // A removed client gets the same answer as an id that was never registered.
  EXPECT_EQ(error_of("mcp_client_config", id_body(id)), "not_found: no such client");
  // Removing again answers the removed client and tries the keychain again.
  EXPECT_EQ(value_of("mcp_client_remove", id_body(id))["revoked_at"], 7000);

  // The keychain keeps the token: the client is removed all the same, and the answer says the
  // secret is still there instead of reporting success.
  const std::string other = add("Laptop")["client"]["id"].get<std::string>();
  keys_->fail_remove = "the credential store failed: locked";
  EXPECT_EQ(error_of("mcp_client_remove", id_body(other)),
            "key_store: the client was removed, but its token could not be deleted from the "
            "keychain: the credential store failed: locked");
  // Desk and Laptop: the second was revoked even though its command answered with an error.
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_clients WHERE revoked_at IS NOT NULL"), 2);
}

TEST_F(ClientCommandsTest, PermissionsAndExclusionsAnswerTheClient) {
  const std::string id = add("Desk")["client"]["id"].get<std::string>();
  const std::string ctx =
      value_of("context_create", R"({"input":{"title":"Work"}})")["id"].get<std::string>();
  EXPECT_EQ(value_of("mcp_client_allow_proposals",
                     R"({"id":")" + id + R"(","allowed":true})")["may_propose"],
            true);
  const std::string pair = R"({"client_id":")" + id + R"(","context_id":")" + ctx + R"("})";
  // excluded and ai_enabled are separate flags: the new context has its AI switch off and is
  // excluded as well.
  EXPECT_EQ(json::dump(value_of("mcp_context_exclude", pair)["contexts"]),
            R"([{"context_id":")" + ctx +
                R"(","context_title":"Work","ai_enabled":false,"excluded":true}])");
  EXPECT_EQ(value_of("mcp_context_include", pair)["contexts"][0]["excluded"], false);
  EXPECT_EQ(value_of("mcp_clients").size(), 1u);
}

TEST_F(ClientCommandsTest, TheAccessLogLimitIsClampedAndDefaultsTo200) {
  // Makes 1005 rows, l0 to l1004, each with its number as the time. That is more than the cap of
  // 1000, so a limit that was not clamped would show.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1004) "
      "INSERT INTO ai_client_access_log(id, client_id, tool, at) SELECT 'l' || i, 'c', 't', i "
      "FROM n");
  // A missing or null limit means 200. Numbers are pulled into 1 to 1000: 0 and -5 become 1, and
  // 5000 becomes 1000. The last case finds nothing because each row belongs to client 'c', not
  // 'x'.
  struct Case {
    std::string body;
    size_t count;
  } cases[] = {{"{}", 200},
               {R"({"limit":null})", 200},
               {R"({"limit":0})", 1},
               {R"({"limit":-5})", 1},
               {R"({"limit":5000})", 1000},
               {R"({"client_id":"x","limit":3})", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(value_of("mcp_access_log", c.body).size(), c.count) << c.body;
  // With one row asked for, the newest comes back, so the limit cuts off the old end.
  EXPECT_EQ(value_of("mcp_access_log", R"({"limit":1})")[0]["id"], "l1004");
}

TEST_F(ClientCommandsTest, WithoutTheServiceTheAnswerIsThePlainText) {
  // A null pointer of the same type takes the place of the service that SetUp registered.
  app_.manage(std::shared_ptr<local_api::McpService>());
  Reply r = call("mcp_clients");
  // This reply is bare text, not the JSON object with code and message that other refusals carry.
  EXPECT_EQ(r.kind, ReplyKind::Text);
  EXPECT_EQ(r.body, "the vault is not open");
}

}  // namespace
}  // namespace qm::app
