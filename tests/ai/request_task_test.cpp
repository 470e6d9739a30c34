// The gateway and the request task against the stand-in provider server and the stand-in
// conversion stage, on a real vault, with the gateway's limits shortened.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ai/gateway.h"
#include "ai/provider.h"
#include "store/changes.h"
#include "store/tx.h"
#include "support/chat_stream.h"
#include "support/fake_http_server.h"
#include "support/vault_test.h"
#include "tests/ai/stand_in_stage.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Answers with the scripted responses in turn; the last one repeats.
struct Script {
  std::mutex mutex;
  std::vector<FakeResponse> responses;
  size_t next = 0;
  FakeResponse take() {
    std::lock_guard lock(mutex);
    if (responses.empty()) return FakeResponse::json(500, "{}");
    FakeResponse r = responses[std::min(next, responses.size() - 1)];
    ++next;
    return r;
  }
};

class RequestTaskTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    if (HasFatalFailure()) return;
    exec(
        "INSERT INTO contexts(id, title, last_active_at, created_at, updated_at) "
        "VALUES ('ctx', 'Context', 1, 1, 1)");
    stage_ = std::make_shared<StandInStage>();
    keys_.get = [this](std::string_view a) -> Result<std::optional<std::string>, std::string> {
      std::lock_guard lock(keys_mutex_);
      auto it = saved_.find(std::string(a));
      if (it == saved_.end()) return std::optional<std::string>{};
      return std::optional<std::string>(it->second);
    };
    keys_.set = [](std::string_view, std::string_view) -> Result<void, std::string> { return {}; };
    keys_.remove = [](std::string_view) -> Result<bool, std::string> { return false; };
  }
  void TearDown() override {
    if (gateway_) gateway_->close(5s);
    gateway_.reset();
    VaultTest::TearDown();
  }

  void build(const std::optional<std::string>& base_override = std::nullopt) {
    ai::GatewayOptions o;
    o.limits.idle_limit = 1s;
    o.limits.reply_limit = 3s;
    o.limits.save_interval = 50ms;
    o.limits.retry_waits[0] = 50ms;
    o.limits.retry_waits[1] = 100ms;
    o.limits.max_retry_after = 60s;
    if (limits_) o.limits = *limits_;
    o.providers = ai::build_providers(base_override);
    o.keys = keys_;
    o.stage = stage_;
    o.events = [this](const ai::ChunkEvent& e) {
      std::string payload = ai::write_conversion_event(e);
      {
        std::lock_guard lock(events_mutex_);
        events_.push_back(payload);
      }
      if (on_event_) on_event_(e);
    };
    gateway_ = ai::build_ai_gateway(*store_, std::move(o));
  }

  std::string conversion(const std::string& provider = "openai_compatible") {
    std::string id = store::new_id();
    exec(
        "INSERT INTO exploration_generations(id, context_id, method, scope, status, provider, "
        "requested_model, output_tokens_max, created_at, updated_at) VALUES (?1, 'ctx', "
        "'ai:flat@1', '{}', 'running', ?2, 'model-1', 500, 1, 1)",
        {id, provider});
    return id;
  }
  ai::Destination destination(const std::string& address,
                              const std::string& provider = "openai_compatible") {
    ai::Destination d;
    d.connection_id = "conn-1";
    d.provider = provider;
    d.address = address;
    d.endpoint = address.substr(0, address.find('/', 8));
    d.endpoint_reach = ai::AiReach::ThisComputer;
    return d;
  }
  // Starts the conversion and waits for its task to end.
  void run(const std::string& id, const ai::Destination& d) {
    auto started = gateway_->start_conversion_request(id, d);
    ASSERT_TRUE(started.ok()) << started.error().coded().message;
    ASSERT_TRUE(gateway_->wait_idle(id, 20s));
  }

  std::string row(const std::string& id, const std::string& column, int nth = 0) {
    return text("SELECT CAST(" + column +
                    " AS TEXT) FROM synthesis_chunks WHERE generation_id = ?1 ORDER BY rowid "
                    "LIMIT 1 OFFSET " +
                    std::to_string(nth),
                {id})
        .value_or("<none>");
  }
  std::string conv(const std::string& id, const std::string& column) {
    return text("SELECT " + column + " FROM exploration_generations WHERE id = ?1", {id})
        .value_or("<none>");
  }
  // The events' kinds (and statuses), in order, without text events.
  std::string kinds() {
    std::lock_guard lock(events_mutex_);
    std::string out;
    for (const auto& e : events_) {
      auto j = nlohmann::json::parse(e);
      if (j["kind"] == "text") continue;
      out += (out.empty() ? "" : ",") + j["kind"].get<std::string>();
      if (j.contains("status")) out += ":" + j["status"].get<std::string>();
      if (j["kind"] == "retrying") {
        out += ":" + std::to_string(j["attempt"].get<int>()) + "/" +
               std::to_string(j["wait_ms"].get<int64_t>()) + "/" + j["because"].get<std::string>();
      }
    }
    return out;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  std::shared_ptr<StandInStage> stage_;
  ai::KeyAccess keys_;
  std::mutex keys_mutex_;
  std::map<std::string, std::string> saved_;
  std::optional<ai::GatewayLimits> limits_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
  std::function<void(const ai::ChunkEvent&)> on_event_;
  std::shared_ptr<ai::Gateway> gateway_;
};

TEST_F(RequestTaskTest, RunsEveryRequestAndReusesCompletedOnes) {
  Script script;
  script.responses = {
      FakeResponse::event_stream({chat_text("condensed "), chat_text("part"), chat_stop()}),
      FakeResponse::event_stream({chat_text("the notebook"), chat_stop()})};
  FakeHttpServer server([&](const FakeRequest&) { return script.take(); });
  stage_->maps = 1;
  build();
  std::string id = conversion();
  run(id, destination(server.base() + "/v1"));
  EXPECT_EQ(conv(id, "status"), "review");
  EXPECT_EQ(kinds(), "started,ended:complete,started,ended:complete,finished:review");
  EXPECT_EQ(row(id, "output"), "condensed part");
  EXPECT_EQ(row(id, "stop_reason"), "end_turn");
  EXPECT_EQ(row(id, "stage", 1), "write");
  auto manifest = nlohmann::json::parse(row(id, "manifest"));
  EXPECT_EQ(manifest["reach"], "this_computer");
  EXPECT_EQ(manifest["stage"], "map");
  EXPECT_EQ(manifest["items"].dump(), R"([{"id":"e0","rev":1,"source":"entry"}])");
  auto seen = events();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(nlohmann::json::parse(seen[i])["seq"], i);
  }
  auto sent = server.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["max_tokens"], 500);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["messages"][1]["content"], "material 0");

  // A second conversion with the same map input reuses the row and streams only the write.
  {
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }
  std::string again = conversion();
  run(again, destination(server.base() + "/v1"));
  EXPECT_EQ(kinds(), "started,ended:complete,finished:review");
  EXPECT_EQ(row(again, "stop_reason"), "reused");
  EXPECT_EQ(server.received().size(), 3u);
}

TEST_F(RequestTaskTest, RetryRule) {
  auto with = [](FakeResponse r, std::string h) {
    r.headers.push_back(std::move(h));
    return r;
  };
  FakeResponse ok = FakeResponse::event_stream({chat_text("notebook"), chat_stop()});
  FakeResponse busy = FakeResponse::json(429, R"({"error":{"message":"slow down"}})");
  struct Case {
    const char* name;
    std::vector<FakeResponse> responses;
    std::string kinds;
    std::string row_status;
    std::string row_reason;
  };
  const Case cases[] = {
      {"Retry-After honoured",
       {with(busy, "Retry-After: 0.05"), ok},
       "started,retrying:1/50/rate_limited,ended:complete,finished:review",
       "complete",
       "end_turn"},
      {"no Retry-After", {busy}, "started,ended:failed,finished:failed", "failed", "rate_limited"},
      {"Retry-After 61",
       {with(busy, "Retry-After: 61")},
       "started,ended:failed,finished:failed",
       "failed",
       "rate_limited"},
      {"overloaded twice, then given up",
       {FakeResponse::json(503, "{}")},
       "started,retrying:1/50/overloaded,retrying:2/100/overloaded,ended:failed,finished:failed",
       "failed",
       "overloaded"},
      {"failure after some text",
       {FakeResponse::event_stream({chat_text("half"), sse(R"({"error":{"message":"gone"}})")})},
       "started,ended:failed,finished:failed",
       "failed",
       "provider_error"},
      {"stream that ends early",
       {FakeResponse::event_stream({chat_text("half")})},
       "started,ended:failed,finished:failed",
       "failed",
       "stream_ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.responses = c.responses;
    FakeHttpServer server([&](const FakeRequest&) { return script.take(); });
    {
      std::lock_guard lock(events_mutex_);
      events_.clear();
    }
    if (!gateway_) build();
    std::string id = conversion();
    run(id, destination(server.base() + "/v1"));
    EXPECT_EQ(kinds(), c.kinds);
    EXPECT_EQ(row(id, "status"), c.row_status);
    EXPECT_EQ(row(id, "stop_reason"), c.row_reason);
    if (c.row_status == "failed") {
      EXPECT_EQ(conv(id, "stop_reason"), c.row_reason);
    }
  }
}

TEST_F(RequestTaskTest, RefusedConnectionsAreRetriedTwice) {
  build();
  std::string base = "http://127.0.0.1:" + std::to_string(FakeHttpServer::refusing_port());
  std::string id = conversion();
  run(id, destination(base + "/v1"));
  EXPECT_EQ(kinds(),
            "started,retrying:1/50/network,retrying:2/100/network,ended:failed,finished:failed");
  EXPECT_EQ(row(id, "stop_reason"), "network");
  EXPECT_EQ(row(id, "error").rfind("could not connect to " + base + ": ", 0), 0u);
}

TEST_F(RequestTaskTest, TimeLimits) {
  struct Case {
    const char* name;
    FakeResponse response;
    std::string reason;
    std::string error;
  };
  FakeResponse trickle = FakeResponse::event_stream({": keep-alive\n\n"});
  trickle.pieces.assign(40, ": keep-alive\n\n");
  trickle.between_pieces = 100ms;
  FakeResponse silent_after_text = FakeResponse::event_stream({chat_text("some")});
  silent_after_text.hold_open = true;
  const Case cases[] = {
      {"past the deadline, the stream alive", trickle, "timed_out",
       "no complete reply within 3 seconds"},
      {"silence after text", silent_after_text, "network", "nothing arrived for 1 seconds"},
  };
  build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server([&](const FakeRequest&) { return c.response; });
    std::string id = conversion();
    run(id, destination(server.base() + "/v1"));
    EXPECT_EQ(row(id, "stop_reason"), c.reason);
    EXPECT_EQ(row(id, "error"), c.error);
  }
}

TEST_F(RequestTaskTest, PartialOutputIsSavedWhileStreaming) {
  FakeResponse slow = FakeResponse::event_stream({chat_text("first "), chat_text("second")});
  slow.between_pieces = 400ms;
  slow.hold_open = true;
  FakeHttpServer server([&](const FakeRequest&) { return slow; });
  build();
  std::string id = conversion();
  ASSERT_TRUE(gateway_->start_conversion_request(id, destination(server.base() + "/v1")).ok());
  std::string seen;
  for (int i = 0; i < 400 && seen != "first "; ++i) {
    std::this_thread::sleep_for(20ms);
    // The task makes the chunk's row; on a busy machine the first looks can come before it.
    if (scalar("SELECT COUNT(*) FROM synthesis_chunks WHERE generation_id = ?1", {id}) == 0)
      continue;
    seen = row(id, "output");
  }
  EXPECT_EQ(seen, "first ");
  EXPECT_EQ(row(id, "status"), "streaming");
  EXPECT_TRUE(gateway_->stop_conversion(id, "cancelled"));
  EXPECT_TRUE(gateway_->stop_conversion(id, "quit"));  // the first reason stays
  ASSERT_TRUE(gateway_->wait_idle(id, 10s));
  EXPECT_EQ(row(id, "status"), "stopped");
  EXPECT_EQ(row(id, "stop_reason"), "cancelled");
  EXPECT_EQ(conv(id, "status"), "stopped");
  EXPECT_EQ(conv(id, "stop_reason"), "cancelled");
}

TEST_F(RequestTaskTest, StopDuringTheRetryWait) {
  FakeResponse busy = FakeResponse::json(429, "{}");
  busy.headers.push_back("Retry-After: 30");
  FakeHttpServer server([&](const FakeRequest&) { return busy; });
  on_event_ = [this](const ai::ChunkEvent& e) {
    if (e.kind == ai::ChunkEvent::Kind::Retrying)
      gateway_->stop_conversion(e.generation_id, "cancelled");
  };
  // A retry that would end past the reply limit is not made: the limit leaves room for this one.
  limits_ = ai::GatewayLimits{};
  limits_->reply_limit = std::chrono::seconds(120);
  build();
  std::string id = conversion();
  auto t0 = std::chrono::steady_clock::now();
  run(id, destination(server.base() + "/v1"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(kinds(), "started,retrying:1/30000/rate_limited,ended:stopped,finished:stopped");
  EXPECT_EQ(row(id, "stop_reason"), "cancelled");
}

TEST_F(RequestTaskTest, AnEchoedKeyIsNeverKept) {
  const std::string key = "sk-live-Secret_Value.123";
  saved_["ai.conn-1"] = ai::write_stored("", key, false);
  std::atomic<int> served{0};
  FakeHttpServer server([&](const FakeRequest& r) {
    std::string sent = r.header("authorization").substr(7);
    if (served++ == 0) {
      // The key split over two pieces of the reply.
      return FakeResponse::event_stream(
          {sse(nlohmann::json{{"type", "response.created"}, {"response", {{"model", "m " + sent}}}}
                   .dump()),
           sse(nlohmann::json{{"type", "response.output_text.delta"},
                              {"delta", "k=" + sent.substr(0, 7)}}
                   .dump()),
           sse(nlohmann::json{{"type", "response.output_text.delta"},
                              {"delta", sent.substr(7) + " end"}}
                   .dump()),
           sse(R"({"type":"response.completed","response":{}})")});
    }
    return FakeResponse::json(401, R"({"error":{"message":"bad key )" + sent + R"("}})");
  });
  saved_["ai.conn-1"] = ai::write_stored(server.base(), key, false);
  stage_->maps = 1;
  build(server.base());
  std::string id = conversion("openai");
  run(id, destination(server.base(), "openai"));
  EXPECT_EQ(row(id, "output"), "k=[key] end");
  EXPECT_EQ(row(id, "model"), "m [key]");
  EXPECT_EQ(row(id, "error", 1), "OpenAI answered 401: bad key [key]");
  EXPECT_EQ(conv(id, "error"), "OpenAI answered 401: bad key [key]");
  for (const auto& e : events()) EXPECT_EQ(e.find("Secret_Value"), std::string::npos) << e;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM synthesis_chunks WHERE output LIKE '%Secret%' OR error "
                   "LIKE '%Secret%' OR model LIKE '%Secret%'"),
            0);
}

// Mended: a failed ending transaction used to be reported with the status it never wrote.
TEST_F(RequestTaskTest, AFailedEndIsReportedAsItStands) {
  FakeHttpServer server([&](const FakeRequest&) {
    return FakeResponse::event_stream({chat_text("notebook"), chat_stop()});
  });
  stage_->fail_validate = true;
  build();
  std::string id = conversion();
  run(id, destination(server.base() + "/v1"));
  EXPECT_EQ(kinds(), "started,ended:stopped,finished:stopped");
  EXPECT_EQ(row(id, "status"), "stopped");
  EXPECT_EQ(conv(id, "status"), "stopped");
  EXPECT_EQ(conv(id, "stop_reason"), "record_failed");
}

// Mended: a resume that landed while the task was ending was answered "ok" with nothing running.
TEST_F(RequestTaskTest, AResumeWhileTheTaskEndsRunsTheConversion) {
  Script script;
  script.responses = {FakeResponse::json(400, R"({"error":"no"})"),
                      FakeResponse::event_stream({chat_text("notebook"), chat_stop()})};
  FakeHttpServer server([&](const FakeRequest&) { return script.take(); });
  ai::Destination d = destination(server.base() + "/v1");
  std::atomic<bool> resumed{false};
  std::string resume_answer;
  on_event_ = [&](const ai::ChunkEvent& e) {
    if (e.kind != ai::ChunkEvent::Kind::Finished || resumed.exchange(true)) return;
    // What the resume command does: the conversion runs again, then its request is started.
    exec("UPDATE exploration_generations SET status = 'running' WHERE id = ?1", {e.generation_id});
    auto r = gateway_->start_conversion_request(e.generation_id, d);
    resume_answer = r.ok() ? "ok" : r.error().coded().message;
  };
  build();
  std::string id = conversion();
  run(id, d);
  EXPECT_EQ(resume_answer, "ok");
  EXPECT_EQ(kinds(), "started,ended:failed,finished:failed,started,ended:complete,finished:review");
  EXPECT_EQ(conv(id, "status"), "review");
  EXPECT_EQ(row(id, "attempt", 1), "2");
}

TEST_F(RequestTaskTest, StartRefusals) {
  build();
  std::string id = conversion();
  struct Case {
    ai::Destination d;
    std::string expect;
  };
  ai::Destination unknown = destination("http://127.0.0.1:9/v1", "mistral");
  ai::Destination hosted = destination("https://api.openai.com", "openai");
  ai::Destination elsewhere = destination("http://127.0.0.1:9", "anthropic");
  const Case cases[] = {
      {unknown, "ai_provider_unsupported: this version cannot send to the provider 'mistral'"},
      {elsewhere,
       "bad_request: an Anthropic connection goes to https://api.anthropic.com and "
       "nowhere else"},
      {hosted, "ai_key_missing: there is no key saved for this connection"},
  };
  for (const Case& c : cases) {
    auto r = gateway_->start_conversion_request(id, c.d);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().coded().code + ": " + r.error().coded().message, c.expect);
  }
  exec("UPDATE exploration_generations SET status = 'failed' WHERE id = ?1", {id});
  auto not_running = gateway_->start_conversion_request(id, destination("http://127.0.0.1:9/v1"));
  ASSERT_FALSE(not_running.ok());
  EXPECT_EQ(not_running.error().coded().code, "ai_unavailable");
  EXPECT_EQ(not_running.error().coded().message, "AI is not available: not running");

  EXPECT_TRUE(gateway_->close(1s));
  exec("UPDATE exploration_generations SET status = 'running' WHERE id = ?1", {id});
  auto closing = gateway_->start_conversion_request(id, destination("http://127.0.0.1:9/v1"));
  ASSERT_FALSE(closing.ok());
  EXPECT_EQ(closing.error().coded().code + ": " + closing.error().coded().message,
            "ai_closing: the app is closing");
}

TEST_F(RequestTaskTest, OneTaskPerConversionAndStopsByConnection) {
  FakeResponse held = FakeResponse::event_stream({chat_text("x")});
  held.hold_open = true;
  FakeHttpServer server([&](const FakeRequest&) { return held; });
  build();
  std::string a = conversion(), b = conversion();
  ai::Destination da = destination(server.base() + "/v1");
  ai::Destination db = da;
  db.connection_id = "conn-2";
  ASSERT_TRUE(gateway_->start_conversion_request(a, da).ok());
  ASSERT_TRUE(gateway_->start_conversion_request(a, da).ok());
  ASSERT_TRUE(gateway_->start_conversion_request(b, db).ok());
  EXPECT_EQ(gateway_->running_count(), 2u);
  for (int i = 0; i < 200 && server.received().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  gateway_->stop_connection_requests("conn-2", "connection_removed");
  ASSERT_TRUE(gateway_->wait_idle(b, 10s));
  EXPECT_EQ(conv(b, "stop_reason"), "connection_removed");
  EXPECT_EQ(conv(a, "status"), "running");

  // A change that cannot forbid anything causes no re-check; a grant change re-checks.
  int before = stage_->checks;
  store::ChangeBatch captures;
  captures.events.emplace_back().entity = store::ChangeEntity::Capture;
  store::deliver_change_batch(*store_->shared, captures);
  EXPECT_EQ(stage_->checks, before);
  {
    std::lock_guard lock(stage_->mutex);
    stage_->forced_reason = "permission_changed";
  }
  store::ChangeBatch grants;
  grants.events.emplace_back().entity = store::ChangeEntity::AiGrant;
  store::deliver_change_batch(*store_->shared, grants);
  ASSERT_TRUE(gateway_->wait_idle(a, 10s));
  EXPECT_EQ(row(a, "stop_reason"), "permission_changed");
  EXPECT_TRUE(gateway_->close(1s));
}

// A conversion whose request could not be started must not stay shown as running when the
// marking itself failed: it is marked on the next chance.
TEST_F(RequestTaskTest, AFailedNotStartedMarkIsMadeLater) {
  build();
  std::string id = conversion();
  stage_->failing_stops = 1;
  gateway_->mark_not_started(id);
  EXPECT_EQ(conv(id, "status"), "running");
  EXPECT_TRUE(gateway_->settle_unstarted());
  EXPECT_EQ(conv(id, "status || ' ' || stop_reason"), "stopped not_started");
  EXPECT_TRUE(gateway_->settle_unstarted());  // nothing kept any more

  // The next start marks what is still kept before it runs anything.
  std::string other = conversion();
  stage_->failing_stops = 2;
  gateway_->mark_not_started(other);
  EXPECT_FALSE(gateway_->settle_unstarted());
  EXPECT_EQ(conv(other, "status"), "running");
  auto refused = gateway_->start_conversion_request(id, destination("https://a.example"));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(conv(other, "status || ' ' || stop_reason"), "stopped not_started");
}

}  // namespace
}  // namespace qm::test
