// Whole conversions through the real commands, the real gateway and a stand-in provider on
// 127.0.0.1 that streams chat-completion replies: start to review to approval, stop and resume,
// provider failures, reuse of complete requests, and the refusals before anything is sent.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ai/conversion_run.h"
#include "keystore/key_store.h"
#include "runtime/ai_state.h"
#include "services/contexts/context_service.h"
#include "services/entries/entry_service.h"
#include "support/app_test.h"
#include "support/chat_stream.h"
#include "support/fake_http_server.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// The name the replies carry, kept different from the requested "garden-model" so that the tests
// can tell which of the two was recorded.
constexpr const char* kModel = "garden-model-q4";

// The text is cut into two events, so a reply has to be put together from pieces. The closing stop
// event matters: a stream that ends without one counts as a failure, as the "cut mid-stream" case
// shows.
FakeResponse reply_of(const std::string& markdown) {
  return FakeResponse::event_stream({chat_text(markdown.substr(0, markdown.size() / 2), kModel),
                                     chat_text(markdown.substr(markdown.size() / 2), kModel),
                                     chat_stop()});
}

// The first heading becomes the notebook's title and the second-level ones its sections. The tags
// [t1] and [t2] stand for entries of the material, and the sections list them as sources.
const std::string kNotebook =
    "# Garden plan\n\n## Overview\nTomatoes go in the south bed [t1].\n\n## Watering\nWater "
    "them every morning [t2].\n";

// The real stage, except that once the gateway has checked a conversion may run, its row is made
// unreadable, as a damaged page would leave it: the command's fresh read after the start fails.
class UnreadableAfterCheck : public ai::ConversionStage {
 public:
  // `damage` gets the id of the conversion just checked, so the test decides what to do to the
  // row.
  UnreadableAfterCheck(std::shared_ptr<ai::ConversionStage> inner,
                       std::function<void(const std::string&)> damage)
      : inner_(std::move(inner)), damage_(std::move(damage)) {}

  CoreResult<std::optional<std::string>> check_may_run(store::Store& s, const std::string& id,
                                                       const ai::Destination& d) override {
    // The real check runs first and its answer is returned unchanged. Damaging the row before it
    // would make the check itself fail, and the start would be refused.
    auto r = inner_->check_may_run(s, id, d);
    damage_(id);
    return r;
  }
  // From here on the calls go straight to the real stage, so this one differs from it in nothing
  // but the damage.
  CoreStatus stop_running(store::Tx& tx, const std::optional<std::string>& id,
                          std::string_view reason) override {
    return inner_->stop_running(tx, id, reason);
  }
  CoreResult<ai::ConversionRecord> load(store::Tx& tx, const std::string& id) override {
    return inner_->load(tx, id);
  }
  CoreStatus check_destination(store::Tx& tx, const std::string& id,
                               const ai::Destination& d) override {
    return inner_->check_destination(tx, id, d);
  }
  CoreResult<std::optional<std::string>> stop_reason(store::Tx& tx, const std::string& id,
                                                     const ai::Destination& d) override {
    return inner_->stop_reason(tx, id, d);
  }
  CoreResult<ai::PlanStep> plan_next(store::Tx& tx, const std::string& id) override {
    return inner_->plan_next(tx, id);
  }
  CoreStatus set_status(store::Tx& tx, const std::string& id, std::string_view status,
                        std::string_view reason, std::string_view error) override {
    return inner_->set_status(tx, id, status, reason, error);
  }
  CoreStatus touch(store::Tx& tx, const std::string& id) override { return inner_->touch(tx, id); }
  CoreResult<std::optional<std::string>> validate_reply(store::Tx& tx, const std::string& id,
                                                        const std::string& row_id) override {
    return inner_->validate_reply(tx, id, row_id);
  }
  CoreStatus check_actor(store::ActorKind kind, std::string_view identity) override {
    return inner_->check_actor(kind, identity);
  }

 private:
  std::shared_ptr<ai::ConversionStage> inner_;
  std::function<void(const std::string&)> damage_;
};

// A test grants AI and the destination, sets the provider's replies if the defaults do not serve,
// starts a conversion through the command and waits for its events, because the run goes on after
// the command has answered. Results are read from the draft view, the rows and the requests the
// server received.
class ConversionFlowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (HasFatalFailure()) return;
    server_ = std::make_unique<FakeHttpServer>([this](const FakeRequest& r) {
      // The handler answers requests while the test may be calling script(), so both take the
      // lock.
      std::lock_guard lock(mutex_);
      if (script_.empty()) return by_task(r);
      FakeResponse next = script_.front();
      // Replies are used up in order but the last one stays. {stalled, reply} stalls the first
      // request and answers each later one; {busy} alone answers 429 however often it is asked.
      if (script_.size() > 1) script_.erase(script_.begin());
      return next;
    });
    // The keys live in memory and none is saved, which the test of a hosted provider relies on.
    ai_ =
        app::build_ai_state(store_, shell_, keystore::make_memory_key_store("flow"), std::nullopt);
    app_.manage(ai_);
    auto c = services::create_context(
        *store_, services::NewContext{"Garden", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(c.ok());
    ctx_ = c.value().id;
    // Two short entries fit into a single request, which the flat conversions below depend on.
    for (const char* body : {"Tomatoes go in the south bed", "Water them every morning"}) {
      ASSERT_TRUE(services::add_entry(*store_, services::NewEntry{ctx_, store::EntryKind::Thought,
                                                                  body, std::nullopt, std::nullopt})
                      .ok());
    }
    ai::Connection conn;
    conn.id = "local";
    conn.kind = "lm_studio";
    conn.name = "Local";
    conn.address = server_->base() + "/v1";
    conn.confirmed_address = conn.address;
    conn.model = "garden-model";
    state_->settings.ai.connections.push_back(conn);
  }
  void TearDown() override {
    // The gateway is closed before the server goes, so that no request is still running against a
    // server or a store that is being taken down. The checks for null cover a SetUp that stopped
    // early.
    if (ai_ && ai_->gateway) ai_->gateway->close(5s);
    server_.reset();
    AppTest::TearDown();
  }

  // Replaces whatever was left, which matters because the last reply of the previous script is
  // never used up.
  void script(std::vector<FakeResponse> responses) {
    std::lock_guard lock(mutex_);
    script_ = std::move(responses);
  }
  // Without a script: a condensing or merging request gets a summary, the writing one a notebook.
  static FakeResponse by_task(const FakeRequest& r) {
    // The task is told from phrases of the prompt. If that wording changes, condensing requests
    // fall through and are answered with a whole notebook.
    if (r.body.find("Condense it into a faithful summary") != std::string::npos ||
        r.body.find("Merge them into one summary") != std::string::npos) {
      return reply_of("- The beds and the watering were planned [t1].\n");
    }
    return reply_of(kNotebook);
  }
  // `rest` goes directly behind the id, so it has to begin with a comma.
  std::string ctx_body(const std::string& rest = "") {
    return R"({"context_id":")" + ctx_ + "\"" + rest + "}";
  }
  // Both steps are needed before a start: AI turned on for the context, then this destination
  // allowed. No confirmation of a local network is needed, because the server is on this computer.
  void allow() {
    value_of("ai_set_enabled", ctx_body(R"(,"enabled":true)"));
    value_of("ai_destination_allow",
             ctx_body(R"(,"connection_id":"local","confirm_local_network":false)"));
  }
  std::string start_body() {
    return R"({"options":{"context_id":")" + ctx_ + R"("},"connection_id":"local"})";
  }
  // Returns as soon as the start has answered; the outcome has to be waited for with wait_event.
  std::string start() { return value_of("ai_conversion_start", start_body())["id"]; }
  // The conversion's events so far, as parsed payloads.
  std::vector<nlohmann::json> events_of(const std::string& id) {
    // The shell keeps the events of each conversion in the test, so they are filtered by id;
    // otherwise a second run would find the "finished" of the first.
    std::vector<nlohmann::json> out;
    for (const auto& e : shell_.events()) {
      if (e.name != "qm://conversion") continue;
      auto p = nlohmann::json::parse(e.payload);
      if (p["generation_id"] == id) out.push_back(p);
    }
    return out;
  }
  // Waits for the event of `kind`, counted from the `nth` such one.
  bool wait_event(const std::string& id, const std::string& kind, size_t nth = 0) {
    // Looks up to 400 times, 50 ms apart, so it gives up after about 20 seconds. nth counts from
    // zero: 1 waits for the second event of that kind, as after a resume. `seen` grows only when
    // the kind matches, because && stops before it otherwise.
    for (int i = 0; i < 400; ++i) {
      size_t seen = 0;
      for (const auto& e : events_of(id)) {
        if (e["kind"] == kind && seen++ == nth) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  json::Value get(const std::string& id) {
    return value_of("ai_conversion_get", R"({"id":")" + id + "\"}");
  }

  // The handler uses mutex_ and script_, which are declared later and so destroyed earlier than
  // the server. TearDown therefore ends the server explicitly while both still exist.
  std::unique_ptr<FakeHttpServer> server_;
  std::shared_ptr<app::AiState> ai_;
  std::mutex mutex_;
  std::vector<FakeResponse> script_;
  std::string ctx_;
};

// Follows one conversion through preview, start, review, an edit and the approval, and checks at
// the end which notes count as the user's and which as the model's.
TEST_F(ConversionFlowTest, ASmallContextToReviewEditedAndApproved) {
  allow();
  json::Value preview = value_of("ai_conversion_preview", start_body());
  EXPECT_EQ(preview["ready"], true);
  EXPECT_EQ(preview["hierarchical"], false);
  EXPECT_EQ(preview["requests"], 1);
  EXPECT_EQ(preview["reach"], "this_computer");
  EXPECT_TRUE(server_->received().empty());  // a preview sends nothing

  script({reply_of(kNotebook)});
  std::string id = start();
  ASSERT_TRUE(wait_event(id, "finished"));
  // Only the first and last events are fixed; how many pieces of text are reported between them is
  // left open.
  std::vector<std::string> kinds;
  for (const auto& e : events_of(id)) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds.front(), "started");
  EXPECT_EQ(kinds.back(), "finished");
  EXPECT_EQ(events_of(id).back()["status"], "review");

  // One request, as the preview announced. It asks for the connection's model and holds the text
  // of the entries.
  ASSERT_EQ(server_->received().size(), 1u);
  auto sent = nlohmann::json::parse(server_->received()[0].body);
  EXPECT_EQ(sent["model"], "garden-model");
  EXPECT_NE(sent.dump().find("Tomatoes go in the south bed"), std::string::npos);

  json::Value draft = get(id);
  // The draft view's keys, always all of them, in their fixed order.
  auto keys = [](const json::Value& o) {
    std::string out;
    for (auto it = o.begin(); it != o.end(); ++it) out += it.key() + " ";
    return out;
  };
  EXPECT_EQ(keys(draft),
            "id context_id context_title exploration_id status title edited_title connection_id "
            "provider endpoint reach requested_model models created_at updated_at stop_reason "
            "error hierarchical progress input_tokens output_tokens sections findings contexts "
            "left_out resumable updates proposed_by proposal ");
  EXPECT_EQ(keys(draft["progress"]), "done planned stage ");
  // The single request is done and no stage is under way, so the stage is null; the key itself
  // stays.
  EXPECT_EQ(json::dump(draft["progress"]), R"({"done":1,"planned":1,"stage":null})");
  ASSERT_FALSE(draft["sections"].empty());
  EXPECT_EQ(keys(draft["sections"][0]),
            "id parent_id depth placed position title body edited_title edited_body included "
            "sources findings op target_note_id target_title current_body replaces_your_edits "
            "diff_accepted stale ");
  ASSERT_FALSE(draft["sections"][0]["sources"].empty());
  EXPECT_EQ(keys(draft["sections"][0]["sources"][0]),
            "source_type source_id rev current_rev context_id context_title label kind available "
            "notebook_id archived ");
  EXPECT_EQ(keys(draft["contexts"][0]), "context_id title standing ");
  EXPECT_EQ(draft["proposal"], nullptr);
  EXPECT_EQ(draft["proposed_by"], nullptr);
  EXPECT_EQ(draft["status"], "review");
  EXPECT_EQ(draft["title"], "Garden plan");
  // The model named by the reply, not the "garden-model" that was requested.
  EXPECT_EQ(json::dump(draft["models"]), R"(["garden-model-q4"])");
  ASSERT_GE(draft["sections"].size(), 2u);
  std::string first = draft["sections"][0]["id"];

  // Only the title of the first section is changed, which is enough to make its note the user's
  // when it is approved.
  json::Value edited = value_of("ai_conversion_draft_edit",
                                R"({"edit":{"proposal_id":")" + first + R"(","title":"Beds"}})");
  EXPECT_EQ(edited["sections"][0]["edited_title"], "Beds");

  app::Reply approved = call("ai_conversion_approve", R"({"id":")" + id + "\"}");
  ASSERT_EQ(approved.kind, app::ReplyKind::Value) << approved.body;
  // The command answers with the notebook's id as a JSON string, which parsing frees of its
  // quotes.
  std::string notebook = nlohmann::json::parse(approved.body);
  EXPECT_EQ(*text("SELECT title FROM explorations WHERE id = ?1", {notebook}), "Garden plan");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_notes WHERE exploration_id = ?1 AND title = "
                   "'Beds' AND origin_kind = 'user'",
                   {notebook}),
            1);
  // Each section but the edited one keeps the assistant as its origin: with two sections that is
  // one note. The identity joins the connection's kind and the model named by the reply.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_notes WHERE exploration_id = ?1 AND "
                   "origin_kind = 'assistant' AND origin_identity = 'lm_studio/garden-model-q4'",
                   {notebook}),
            static_cast<int64_t>(draft["sections"].size()) - 1);
  // An applied conversion can still be read by id but leaves the list, unless all are asked for.
  EXPECT_EQ(get(id)["status"], "applied");
  EXPECT_EQ(value_of("ai_conversion_list", R"({"all":false})").size(), 0u);
}

// The stop arrives while the reply is still coming in, so it has to end an open request and not
// just prevent the next one.
TEST_F(ConversionFlowTest, StoppedDuringAStalledStreamAndResumed) {
  allow();
  FakeResponse stalled = FakeResponse::event_stream({chat_text("# Garden")});
  // Without a stop event and with the connection held open, the request stays unfinished until the
  // test stops it. The second reply of the script is for the resumed request.
  stalled.hold_open = true;
  script({stalled, reply_of(kNotebook)});
  std::string id = start();
  // Waiting for text makes sure the request is under way; a stop sent earlier might come before
  // anything was received.
  ASSERT_TRUE(wait_event(id, "text"));
  json::Value running = get(id);
  // A request counts as done only when it is complete, and the partial text gives no sections yet.
  EXPECT_EQ(json::dump(running["progress"]), R"({"done":0,"planned":1,"stage":"write"})");
  EXPECT_TRUE(running["sections"].empty());
  value_of("ai_conversion_stop", R"({"id":")" + id + "\"}");
  ASSERT_TRUE(wait_event(id, "finished"));
  json::Value stopped = get(id);
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["stop_reason"], "cancelled");
  EXPECT_EQ(stopped["resumable"], true);
  // No other context waits for an answer, so the resume below can send an empty list.
  EXPECT_EQ(value_of("ai_conversion_resume_questions", R"({"id":")" + id + "\"}").size(), 0u);

  json::Value resumed = value_of("ai_conversion_resume", R"({"id":")" + id + R"(","answers":[]})");
  // Resuming clears the reason at once, before the new request has ended.
  EXPECT_EQ(resumed["stop_reason"], "");
  // The first "finished" came from the stop, so the second one is waited for.
  ASSERT_TRUE(wait_event(id, "finished", 1));
  EXPECT_EQ(get(id)["status"], "review");
  // The stopped request stays recorded beside its new attempt.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM synthesis_chunks WHERE generation_id = ?1", {id}), 2);
  // The inner query sorts by attempt, so that the joined text reads in the order the attempts were
  // made.
  EXPECT_EQ(*text("SELECT group_concat(status || '/' || attempt, ' ') FROM (SELECT * FROM "
                  "synthesis_chunks WHERE generation_id = ?1 ORDER BY attempt)",
                  {id}),
            "stopped/1 complete/2");
}

// Each failure must leave the conversion failed with its own reason and still able to be resumed,
// not stuck as running.
TEST_F(ConversionFlowTest, ProviderFailuresEndTheConversion) {
  allow();
  // Ends after some text without a stop event. The connection is not held open, so the gateway
  // sees the stream end early.
  FakeResponse cut = FakeResponse::event_stream({chat_text("# Garden\n\n## Over")});
  FakeResponse busy = FakeResponse::json(429, R"({"error":{"message":"slow down"}})");
  busy.headers.push_back("Retry-After: 1");
  struct Case {
    const char* name;
    std::vector<FakeResponse> responses;
    std::string outcome;
  };
  const Case cases[] = {
      {"unauthorized",
       {FakeResponse::json(401, R"({"error":{"message":"bad key"}})")},
       "failed auth"},
      {"rate limited", {busy}, "failed rate_limited"},
      {"server error",
       {FakeResponse::json(500, R"({"error":{"message":"boom"}})")},
       "failed provider_error"},
      {"cut mid-stream", {cut}, "failed stream_ended"},
  };
  // Each case starts a new conversion of the same context, which also shows that a failed one does
  // not stand in the way of the next.
  for (const Case& c : cases) {
    script(c.responses);
    std::string id = start();
    ASSERT_TRUE(wait_event(id, "finished")) << c.name;
    json::Value d = get(id);
    EXPECT_EQ(std::string(d["status"]) + " " + std::string(d["stop_reason"]), c.outcome) << c.name;
    EXPECT_EQ(d["resumable"], true) << c.name;
  }
}

// Withdrawing permission reaches a request that is already running, and the recorded reason tells
// it apart from the user's own stop, which reads "cancelled".
TEST_F(ConversionFlowTest, TurningAiOffStopsTheConversionAndWithdrawsEveryDestination) {
  allow();
  FakeResponse stalled = FakeResponse::event_stream({chat_text("# Garden")});
  stalled.hold_open = true;
  script({stalled});
  std::string id = start();
  ASSERT_TRUE(wait_event(id, "text"));
  // The answer already lists no destinations, although the run ends on its own a little later;
  // that end is waited for below.
  json::Value off = value_of("ai_set_enabled", ctx_body(R"(,"enabled":false)"));
  EXPECT_EQ(off["destinations"].size(), 0u);
  ASSERT_TRUE(wait_event(id, "finished"));
  EXPECT_EQ(get(id)["stop_reason"], "ai_disabled");
  // The grant's row is kept with a time in revoked_at, so turning AI on again does not by itself
  // allow the destination.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM context_ai_grants WHERE revoked_at IS NULL"), 0);
}

// Each step removes the reason for the refusal before it, so each check meets exactly one
// obstacle: AI off, no destination allowed, the wrong window, nothing to convert, an unknown
// connection.
TEST_F(ConversionFlowTest, StartsRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(error_of("ai_conversion_start", start_body()),
            "ai_unavailable: AI is not available: AI is off for this context");
  value_of("ai_set_enabled", ctx_body(R"(,"enabled":true)"));
  // The first 27 characters are the error code with its colon; the message behind it is left open.
  EXPECT_EQ(error_of("ai_conversion_start", start_body()).substr(0, 27),
            "ai_destination_not_allowed:");
  value_of("ai_destination_allow",
           ctx_body(R"(,"connection_id":"local","confirm_local_network":false)"));
  // The same request, now fully allowed, is refused because it comes from the "capture" window.
  app::Reply capture = call("ai_conversion_start", start_body(), false, "capture");
  EXPECT_NE(capture.body.find("ai_not_here"), std::string::npos) << capture.body;

  auto empty = services::create_context(
      *store_, services::NewContext{"Empty", std::nullopt, std::nullopt, std::nullopt});
  std::string empty_id = empty.value().id;
  // The empty context gets AI and the destination too, so only its lack of material can be the
  // reason.
  value_of("ai_set_enabled", R"({"context_id":")" + empty_id + R"(","enabled":true})");
  value_of("ai_destination_allow",
           R"({"context_id":")" + empty_id +
               R"(","connection_id":"local","confirm_local_network":false})");
  EXPECT_EQ(error_of("ai_conversion_start",
                     R"({"options":{"context_id":")" + empty_id + R"("},"connection_id":"local"})"),
            "invalid: invalid input: this context has nothing to convert yet");
  EXPECT_EQ(error_of("ai_conversion_start",
                     R"({"options":{"context_id":")" + ctx_ + R"("},"connection_id":"gone"})"),
            "ai_connection_unknown: that connection is not set up on this computer");
  EXPECT_TRUE(server_->received().empty());
  // These refusals come before a conversion is stored, unlike one by the gateway, which leaves a
  // stopped row behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_generations"), 0);
}

// A model with a small context condenses the material in parts first; converting the same
// material again answers every condensing request from the first run without sending it.
TEST_F(ConversionFlowTest, ASecondConversionReusesTheCompleteRequests) {
  // Set before the preview, because the size of the model's context decides whether the material
  // is split.
  state_->settings.ai.connections[0].context_tokens = 2000;
  for (int i = 0; i < 24; ++i) {
    // Each body has its own number and letter, so no two entries are alike. The 24 come to about
    // 4,500 characters, more than one request to this model can hold.
    std::string body = "Bed " + std::to_string(i) + ": " + std::string(180, 'a' + i % 26);
    ASSERT_TRUE(services::add_entry(*store_, services::NewEntry{ctx_, store::EntryKind::Thought,
                                                                body, std::nullopt, std::nullopt})
                    .ok());
  }
  // No script is set, so by_task answers each request according to its prompt.
  allow();
  json::Value preview = value_of("ai_conversion_preview", start_body());
  // Without a split there would be no condensing requests to reuse, so the rest of the test would
  // show nothing.
  ASSERT_EQ(preview["hierarchical"], true) << json::dump(preview);
  std::string first = start();
  ASSERT_TRUE(wait_event(first, "finished"));
  ASSERT_EQ(get(first)["status"], "review") << json::dump(get(first));
  // Taken after the first run has finished, so that the difference below belongs to the second run
  // alone.
  size_t sent_first = server_->received().size();
  int64_t maps = scalar(
      "SELECT COUNT(*) FROM synthesis_chunks WHERE generation_id = ?1 AND "
      "stage = 'map' AND status = 'complete'",
      {first});
  ASSERT_GT(maps, 1);

  std::string second = start();
  ASSERT_TRUE(wait_event(second, "finished"));
  EXPECT_EQ(get(second)["status"], "review");
  // Each complete request of the first run that was not the writing one, merges included, has to
  // appear in the second as reused.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM synthesis_chunks WHERE generation_id = ?1 AND "
                   "stop_reason = 'reused'",
                   {second}),
            scalar("SELECT COUNT(*) FROM synthesis_chunks WHERE generation_id = ?1 AND stage <> "
                   "'write' AND status = 'complete'",
                   {first}));
  // Only the writing request went out again.
  EXPECT_EQ(server_->received().size(), sent_first + 1);
  std::vector<std::string> started;
  for (const auto& e : events_of(second)) {
    if (e["kind"] == "started") started.push_back(e["stage"]);
  }
  // A reused request reports no start, so the writing stage is the only one announced.
  EXPECT_EQ(started, (std::vector<std::string>{"write"}));
}

// A start the gateway refuses (no key saved for a hosted provider) leaves the conversion stored
// and stopped with "not_started", ready to be resumed.
TEST_F(ConversionFlowTest, AStartTheGatewayRefusesIsStoppedNotStarted) {
  // The connection and the grant are in order; a saved key is the one thing it lacks, so the
  // refusal comes from the gateway and not from the checks before it.
  ai::Connection hosted;
  hosted.id = "hosted";
  hosted.kind = "openai";
  hosted.name = "Hosted";
  hosted.model = "gpt-x";
  state_->settings.ai.connections.push_back(hosted);
  value_of("ai_set_enabled", ctx_body(R"(,"enabled":true)"));
  value_of("ai_destination_allow",
           ctx_body(R"(,"connection_id":"hosted","confirm_local_network":false)"));
  std::string body = R"({"options":{"context_id":")" + ctx_ + R"("},"connection_id":"hosted"})";
  EXPECT_EQ(error_of("ai_conversion_start", body).substr(0, 15), "ai_key_missing:");
  // Read without naming an id, which works because this start stored the only conversion. The row
  // is kept although the command answered with an error.
  EXPECT_EQ(*text("SELECT status || ' ' || stop_reason FROM exploration_generations"),
            "stopped not_started");
  EXPECT_TRUE(server_->received().empty());
}

// The start has been committed by the time the fresh read fails, so the command must answer with
// the conversion as it stored it and not with an error that would hide a running one.
TEST_F(ConversionFlowTest, AStartWhoseFreshReadFailsAnswersWhatItCommitted) {
  // The request task is held, not run, so that nothing else reads the damaged row.
  std::vector<std::function<void()>> held;
  // Providers and keys are those of the normal gateway; only the stage and the way tasks are
  // started differ.
  ai::GatewayOptions o;
  o.providers = ai_->providers;
  o.keys = ai_->keys;
  o.stage = std::make_shared<UnreadableAfterCheck>(
      ai::make_conversion_stage(), [&](const std::string& id) {
        exec("UPDATE exploration_generations SET status = 'garbled' WHERE id = ?1", {id});
      });
  o.spawn = [&](std::function<void()> task) { held.push_back(std::move(task)); };
  // The old gateway is closed before its replacement is built on the same store. The commands
  // reach the gateway through ai_, so they use the new one from then on.
  ai_->gateway->close(5s);
  ai_->gateway = ai::build_ai_gateway(*store_, std::move(o));
  allow();

  json::Value draft = value_of("ai_conversion_start", start_body());
  // "running" is the state the start committed, while the row already reads "garbled": the answer
  // cannot have come from the row.
  EXPECT_EQ(draft["status"], "running");
  EXPECT_EQ(draft["id"], *text("SELECT id FROM exploration_generations"));
  EXPECT_EQ(*text("SELECT status FROM exploration_generations"), "garbled");
  // Exactly one task was handed over, so the start went through to the gateway.
  ASSERT_EQ(held.size(), 1u);
  held.front()();  // ends on the unreadable row and leaves the registry
}

}  // namespace
}  // namespace qm::test
