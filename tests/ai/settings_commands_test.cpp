// The AI settings commands through the real dispatcher, with an in-memory keychain that can be
// made to fail and a device.json that can be made unwritable.
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/ai_state.h"
#include "runtime/device_settings.h"
#include "support/app_test.h"
#include "support/fake_http_server.h"

namespace qm::test {
namespace {

class AiSettingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (HasFatalFailure()) return;
    memory_ = keystore::make_memory_key_store("test");
    ai_ = std::make_shared<app::AiState>();
    ai_->keys = app::key_access(memory_);
    // Each call goes through the switch, so a test can fail the keychain at any moment.
    auto inner = ai_->keys;
    ai_->keys.get = [this,
                     inner](std::string_view a) -> Result<std::optional<std::string>, std::string> {
      if (fail_get_) return make_err(std::string("the credential store failed: locked"));
      return inner.get(a);
    };
    ai_->keys.remove = [this, inner](std::string_view a) -> Result<bool, std::string> {
      if (fail_remove_) return make_err(std::string("the credential store refused access: no"));
      return inner.remove(a);
    };
    app_.manage(ai_);
  }

  json::Value save(const std::string& input) {
    return value_of("ai_connection_save", R"({"input":)" + input + "}");
  }
  std::string save_error(const std::string& input) {
    return error_of("ai_connection_save", R"({"input":)" + input + "}");
  }
  // The new connection's id.
  std::string add(const std::string& kind, const std::string& address = "", bool confirm = false) {
    json::Value in;
    in["kind"] = kind;
    in["name"] = "My " + kind;
    in["address"] = address;
    in["confirm_unencrypted_network"] = confirm;
    json::Value view = save(json::dump(in));
    return view["connections"].back()["id"];
  }
  // A device.json that cannot be written: its folder is a file.
  void break_device_file() {
    auto blocker = dir_.path() / "blocker";
    std::ofstream(blocker) << "x";
    state_->device_path = blocker / "device.json";
  }
  std::string key_body(const std::string& id, const std::string& key, bool confirm = false) {
    json::Value b;
    b["connection_id"] = id;
    b["key"] = key;
    b["confirm_unencrypted_network"] = confirm;
    return json::dump(b);
  }

  std::shared_ptr<keystore::KeyStore> memory_;
  std::shared_ptr<app::AiState> ai_;
  bool fail_get_ = false;
  bool fail_remove_ = false;
};

TEST_F(AiSettingsTest, ViewOfAFreshDevice) {
  app::Reply r = call("ai_settings_get");
  ASSERT_EQ(r.kind, app::ReplyKind::Value);
  EXPECT_EQ(
      r.body,
      R"({"connections":[],"providers":[)"
      R"({"kind":"anthropic","name":"Anthropic","address":"https://api.anthropic.com","editable_address":false,"needs_key":true,"assumed_context":4096},)"
      R"({"kind":"openai","name":"OpenAI","address":"https://api.openai.com","editable_address":false,"needs_key":true,"assumed_context":128000},)"
      R"({"kind":"lm_studio","name":"LM Studio","address":"http://localhost:1234/v1","editable_address":true,"needs_key":false,"assumed_context":4096},)"
      R"({"kind":"openai_compatible","name":"OpenAI-compatible","address":"","editable_address":true,"needs_key":false,"assumed_context":4096}],)"
      R"("input_cap":24000,"output_cap":16000})");
  ai_->base_url_override = "http://127.0.0.1:4555";
  json::Value v = value_of("ai_settings_get");
  EXPECT_EQ(v["providers"][0]["address"], "http://127.0.0.1:4555");
  EXPECT_EQ(v["providers"][2]["address"], "http://localhost:1234/v1");
}

TEST_F(AiSettingsTest, GuardComesFirst) {
  for (const char* cmd : {"ai_settings_get", "ai_connection_save", "ai_connection_delete",
                          "ai_key_set", "ai_key_remove", "ai_limits_set"}) {
    app::Reply r = call(cmd, "{}", false, "capture");
    EXPECT_EQ(r.kind, app::ReplyKind::Error) << cmd;
    EXPECT_EQ(r.body,
              R"({"code":"ai_not_here","message":"AI can only be used from the main window"})");
  }
}

TEST_F(AiSettingsTest, SaveChecksTheInput) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::string name100(100, 'n');
  const Case cases[] = {
      {R"({"kind":"openai","name":")" + std::string(101, 'n') + R"("})",
       "ai_connection_invalid: a connection's name is 1 to 100 characters, on one line"},
      {R"({"kind":"openai","name":"a\nb"})",
       "ai_connection_invalid: a connection's name is 1 to 100 characters, on one line"},
      {R"({"kind":"openai","name":"  "})",
       "ai_connection_invalid: a connection's name is 1 to 100 characters, on one line"},
      {R"({"kind":"openai","name":"n","model":"gpt 4"})",
       "ai_connection_invalid: a model id has no spaces"},
      {R"({"kind":"openai","name":"n","model":")" + std::string(201, 'm') + R"("})",
       "ai_connection_invalid: a model id has no spaces"},
      {R"({"kind":"openai","name":"n","context_tokens":255})",
       "ai_connection_invalid: a model's size is from 256 to 100000000 tokens"},
      {R"({"kind":"openai","name":"n","max_output":100000001})",
       "ai_connection_invalid: a model's size is from 256 to 100000000 tokens"},
      {R"({"kind":"mistral","name":"n"})",
       "ai_connection_invalid: this version cannot send to that provider"},
      {R"({"id":"nope","kind":"openai","name":"n"})",
       "ai_connection_unknown: that connection is not set up on this computer"},
      {R"({"kind":"lm_studio","name":"n","address":"http://printer.lan/"})",
       "invalid: invalid input: a remote address must use https: plain http is only for this "
       "computer or your local network"},
      {R"({"kind":"lm_studio","name":"n","address":"http://10.1.1.1:1234"})",
       "ai_connection_needs_confirmation: http://10.1.1.1:1234 is another device on your network "
       "and the connection is not encrypted: your notes, and any key, could be read on the way. "
       "Confirm that to use it."},
  };
  for (const Case& c : cases) EXPECT_EQ(save_error(c.input), c.error) << c.input;
  EXPECT_EQ(value_of("ai_settings_get")["connections"].size(), 0u);

  json::Value v = save(R"({"kind":"openai","name":"  )" + name100 +
                       R"(  ","model":" gpt-5 ","context_tokens":256,"max_output":100000000,)"
                       R"("address":"https://elsewhere.example","unknown":1})");
  const json::Value& c = v["connections"][0];
  EXPECT_EQ(c["name"], name100);
  EXPECT_EQ(c["model"], "gpt-5");
  EXPECT_EQ(c["address"], "");
  EXPECT_EQ(c["context_tokens"], 256);
  EXPECT_EQ(c["max_output"], 100000000);
  EXPECT_EQ(c["endpoint"], "https://api.openai.com");
  EXPECT_EQ(c["reach"], "remote");
  EXPECT_TRUE(c["problem"].is_null());
  EXPECT_TRUE(c["key"].is_null());
  EXPECT_TRUE(c["key_error"].is_null());
  // What was shown is what device.json keeps.
  auto reread = app::load_device_settings(state_->device_path);
  ASSERT_TRUE(reread.ok());
  ASSERT_EQ(reread->ai.connections.size(), 1u);
  EXPECT_EQ(reread->ai.connections[0].id, c["id"]);
}

TEST_F(AiSettingsTest, EditingKeepsKindAndIdAndConfirmation) {
  std::string id = add("lm_studio", "http://192.168.1.20:1234/v1/", true);
  json::Value v = value_of("ai_settings_get");
  EXPECT_EQ(v["connections"][0]["address"], "http://192.168.1.20:1234/v1");
  EXPECT_EQ(v["connections"][0]["confirmed_address"], "http://192.168.1.20:1234/v1");
  EXPECT_EQ(v["connections"][0]["reach"], "local_network");
  EXPECT_TRUE(v["connections"][0]["problem"].is_null());

  EXPECT_EQ(save_error(R"({"id":")" + id + R"(","kind":"openai","name":"x"})"),
            "ai_connection_invalid: a connection's provider cannot be changed: add another "
            "connection");
  json::Value edited =
      save(R"({"id":")" + id + R"(","name":"Renamed","address":"http://192.168.1.20:1234/v1"})");
  EXPECT_EQ(edited["connections"][0]["kind"], "lm_studio");
  EXPECT_EQ(edited["connections"][0]["name"], "Renamed");
  EXPECT_EQ(edited["connections"][0]["confirmed_address"], "http://192.168.1.20:1234/v1");

  json::Value empty = save(R"({"id":")" + id + R"(","name":"Renamed","address":""})");
  EXPECT_EQ(empty["connections"][0]["problem"],
            "enter the server's address for the connection \u201cRenamed\u201d in Settings");
  EXPECT_EQ(empty["connections"][0]["endpoint"], "");
  EXPECT_TRUE(empty["connections"][0]["reach"].is_null());
}

TEST_F(AiSettingsTest, TwentyConnectionsAtMost) {
  std::string first;
  for (int i = 0; i < 20; ++i) {
    std::string id = add("openai");
    if (i == 0) first = id;
  }
  EXPECT_EQ(save_error(R"({"kind":"openai","name":"one more"})"),
            "ai_connection_invalid: at most 20 connections");
  EXPECT_EQ(save(R"({"id":")" + first + R"(","name":"edited"})")["connections"][0]["name"],
            "edited");
}

TEST_F(AiSettingsTest, FailedSavesChangeNothing) {
  std::string id = add("openai");
  ASSERT_EQ(call("ai_key_set", key_body(id, "sk-test-1")).kind, app::ReplyKind::Value);
  break_device_file();
  const std::string before = value_of("ai_settings_get").dump();

  EXPECT_EQ(save_error(R"({"kind":"openai","name":"new"})")
                .rfind("shell: the settings could not be saved: ", 0),
            0u);
  EXPECT_EQ(error_of("ai_limits_set", R"({"input_cap":2000,"output_cap":300})")
                .rfind("shell: the settings could not be saved: ", 0),
            0u);
  // The connection stays, and so does its key.
  EXPECT_EQ(error_of("ai_connection_delete", R"({"id":")" + id + R"("})")
                .rfind("shell: the settings could not be saved: ", 0),
            0u);
  EXPECT_EQ(value_of("ai_settings_get").dump(), before);
  auto entry = memory_->get("ai." + id);
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE(entry.value());
  EXPECT_NE(entry.value()->find("sk-test-1"), std::string::npos);
}

TEST_F(AiSettingsTest, DeleteRemovesTheKeyOrKeepsEverything) {
  std::string keep = add("openai");
  std::string gone = add("anthropic");
  ASSERT_EQ(call("ai_key_set", key_body(gone, "sk-ant-1")).kind, app::ReplyKind::Value);
  fail_remove_ = true;
  EXPECT_EQ(error_of("ai_connection_delete", R"({"id":")" + gone + R"("})"),
            "ai_key_store: the credential store refused access: no");
  EXPECT_EQ(value_of("ai_settings_get")["connections"].size(), 2u);
  fail_remove_ = false;
  json::Value v = value_of("ai_connection_delete", R"({"id":")" + gone + R"("})");
  ASSERT_EQ(v["connections"].size(), 1u);
  EXPECT_EQ(v["connections"][0]["id"], keep);
  EXPECT_FALSE(memory_->get("ai." + gone).value());
  EXPECT_EQ(error_of("ai_connection_delete", R"({"id":")" + gone + R"("})"),
            "ai_connection_unknown: that connection is not set up on this computer");
}

TEST_F(AiSettingsTest, KeysAreCheckedSavedAndNeverShown) {
  std::string id = add("openai");
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"", "ai_key_invalid: no key was entered"},
      {std::string(1001, 'k'), "ai_key_invalid: that is too long to be a key"},
      {"sk two", "ai_key_invalid: a key has no spaces or special characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of("ai_key_set", key_body(id, c.key)), c.error);
  EXPECT_EQ(error_of("ai_key_set", key_body("nope", "sk-1")),
            "ai_connection_unknown: that connection is not set up on this computer");

  app::Reply r = call("ai_key_set", key_body(id, "  sk-secret-value-1 "));
  ASSERT_EQ(r.kind, app::ReplyKind::Value);
  EXPECT_EQ(r.body.find("sk-secret"), std::string::npos);
  json::Value v = json::parse_strict(r.body).value();
  EXPECT_EQ(v["connections"][0]["key"].dump(),
            R"({"endpoint":"https://api.openai.com","unencrypted_network":false})");
  EXPECT_EQ(
      memory_->get("ai." + id).value().value(),
      R"({"v":1,"origin":"https://api.openai.com","key":"sk-secret-value-1","unencrypted_network":false})");

  // A key of 1000 characters fits the entry; the entry's own bound is the store's.
  EXPECT_EQ(call("ai_key_set", key_body(id, std::string(1000, 'k'))).kind, app::ReplyKind::Value);

  ASSERT_TRUE(memory_->set("ai." + id, R"({"v":2})").ok());
  EXPECT_EQ(value_of("ai_settings_get")["connections"][0]["key_error"],
            "the saved key cannot be read: enter it again");
  fail_get_ = true;
  json::Value locked = value_of("ai_settings_get");
  EXPECT_EQ(locked["connections"][0]["key_error"], "the credential store failed: locked");
  EXPECT_TRUE(locked["connections"][0]["key"].is_null());
  fail_get_ = false;

  json::Value removed = value_of("ai_key_remove", R"({"connection_id":")" + id + R"("})");
  EXPECT_TRUE(removed["connections"][0]["key"].is_null());
  // Removing what is not there is no error.
  EXPECT_EQ(call("ai_key_remove", R"({"connection_id":")" + id + R"("})").kind,
            app::ReplyKind::Value);
}

TEST_F(AiSettingsTest, PlainHttpOnTheNetworkNeedsTheKeyConfirmed) {
  std::string id = add("openai_compatible", "http://192.168.1.20:8080/v1", true);
  EXPECT_EQ(error_of("ai_key_set", key_body(id, "k-1")),
            "ai_key_needs_confirmation: http://192.168.1.20:8080 is another device on your network "
            "and the connection is not encrypted, so the key could be read on the way: confirm "
            "that to save and send it");
  json::Value v = value_of("ai_key_set", key_body(id, "k-1", true));
  EXPECT_EQ(v["connections"][0]["key"].dump(),
            R"({"endpoint":"http://192.168.1.20:8080","unencrypted_network":true})");
}

TEST_F(AiSettingsTest, LimitsAreCheckedInOrder) {
  EXPECT_EQ(error_of("ai_limits_set", R"({"input_cap":999,"output_cap":1})"),
            "ai_connection_invalid: the most sent in a request is from 1000 to 1000000 tokens");
  EXPECT_EQ(error_of("ai_limits_set", R"({"input_cap":1000000,"output_cap":200001})"),
            "ai_connection_invalid: the longest reply is from 256 to 200000 tokens");
  json::Value v = value_of("ai_limits_set", R"({"input_cap":1000,"output_cap":256})");
  EXPECT_EQ(v["input_cap"], 1000);
  EXPECT_EQ(v["output_cap"], 256);
  EXPECT_EQ(app::load_device_settings(state_->device_path)->ai.input_cap, 1000u);
}

TEST_F(AiSettingsTest, ModelsOfAConnection) {
  test::FakeHttpServer server([](const test::FakeRequest& r) {
    if (r.header("authorization") == "Bearer sk-good-1") {
      return test::FakeResponse::json(200, R"({"data":[{"id":"gpt-b"},{"id":"gpt-a"}]})");
    }
    // A server that echoes the key it was sent.
    return test::FakeResponse::json(401, R"({"error":{"message":"Incorrect API key provided: )" +
                                             r.header("authorization").substr(7) + R"("}})");
  });
  ai_->base_url_override = server.base();
  ai_->providers = ai::build_providers(server.base());
  std::string id = add("openai");
  const std::string body = R"({"connection_id":")" + id + R"("})";
  EXPECT_EQ(error_of("ai_models", body),
            "ai_key_missing: there is no key saved for this connection");

  ASSERT_EQ(call("ai_key_set", key_body(id, "sk-good-1")).kind, app::ReplyKind::Value);
  app::Reply r = call("ai_models", body);
  ASSERT_EQ(r.kind, app::ReplyKind::Value) << r.body;
  EXPECT_EQ(r.body, R"([{"id":"gpt-a","name":"gpt-a","context_tokens":null,"max_output":null},)"
                    R"({"id":"gpt-b","name":"gpt-b","context_tokens":null,"max_output":null}])");

  ASSERT_EQ(call("ai_key_set", key_body(id, "wrong-key-77")).kind, app::ReplyKind::Value);
  EXPECT_EQ(error_of("ai_models", body),
            "auth: OpenAI answered 401: Incorrect API key provided: [key]");

  // A key saved for another endpoint.
  ai_->base_url_override = "http://127.0.0.1:1";
  ai_->providers = ai::build_providers(ai_->base_url_override);
  EXPECT_EQ(error_of("ai_models", body),
            "ai_key_other_address: the saved key was entered for " + server.base() +
                ", not http://127.0.0.1:1: enter it again to use it there");
}

TEST_F(AiSettingsTest, ModelsGiveUpAfterTheIdleLimit) {
  test::FakeHttpServer server([](const test::FakeRequest&) {
    test::FakeResponse silent;
    silent.before_headers = std::chrono::milliseconds(30000);
    return silent;
  });
  ai_->providers = ai::build_providers(std::nullopt);
  ai_->models_wait = std::chrono::seconds(1);
  std::string id = add("openai_compatible", server.base() + "/v1");
  EXPECT_EQ(error_of("ai_models", R"({"connection_id":")" + id + R"("})"),
            "network: nothing arrived for 1 seconds");
  EXPECT_EQ(error_of("ai_models", R"({"connection_id":"nope"})"),
            "ai_connection_unknown: that connection is not set up on this computer");
}

}  // namespace
}  // namespace qm::test
