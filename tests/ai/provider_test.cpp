// The three providers against a stand-in server on 127.0.0.1: what each sends, how each reads
// its wire format, failed replies, transport failures and model lists.
#include "ai/provider.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

namespace qm::ai {
namespace {

using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;

Destination destination_for(const std::string& provider, const std::string& address,
                            AiReach reach = AiReach::ThisComputer) {
  Destination d;
  d.connection_id = "c1";
  d.provider = provider;
  d.address = address;
  d.endpoint = address.substr(0, address.find('/', 8));
  d.endpoint_reach = reach;
  return d;
}

AiRequest request_for(const Destination& d, std::string instructions = "Be brief.") {
  AiRequest r;
  r.destination = d;
  r.model = "m-1";
  r.instructions = std::move(instructions);
  r.messages = {{ChatMessage::Role::User, "Material"}, {ChatMessage::Role::Assistant, "Ok"}};
  return r;
}

std::string render(const ReplyItem& item) {
  if (auto* e = std::get_if<AiError>(&item)) {
    return std::string("error:") + ai_error_kind_name(e->kind) + ":" + e->message;
  }
  const ReplyEvent& ev = std::get<ReplyEvent>(item);
  auto count = [](const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "-"; };
  switch (ev.kind) {
    case ReplyEvent::Kind::Activity:
      return "activity";
    case ReplyEvent::Kind::Model:
      return "model:" + ev.text;
    case ReplyEvent::Kind::Text:
      return "text:" + ev.text;
    case ReplyEvent::Kind::Usage:
      return "usage:" + count(ev.input_tokens) + "," + count(ev.output_tokens);
    case ReplyEvent::Kind::End:
      return "end:" + ev.text + (ev.refused ? ",refused" : "");
  }
  return "?";
}

// The whole reply, activities left out, or the error of the pending reply.
std::string run(std::unique_ptr<PendingReply> pending) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  Result<std::unique_ptr<ReplyStream>, AiError> out = make_err(AiError{});
  while (pending->wait(deadline, out) == PollState::Waiting) {
    if (Clock::now() >= deadline) return "timeout";
  }
  if (!out.ok()) return "failed:" + render(out.error());
  std::string text;
  ReplyItem item;
  for (;;) {
    PollState s = out.value()->next(deadline, item);
    if (s == PollState::Ended) return text;
    if (s == PollState::Waiting) {
      if (Clock::now() >= deadline) return text + "timeout";
      continue;
    }
    std::string r = render(item);
    if (r != "activity") text += (text.empty() ? "" : "|") + r;
  }
}

std::string sse(const std::string& data, const std::string& event = "") {
  return (event.empty() ? "" : "event: " + event + "\n") + "data: " + data + "\n\n";
}

TEST(OpenAiProvider, SendsTheResponsesRequestAndReadsItsStream) {
  FakeHttpServer server([](const FakeRequest&) {
    return FakeResponse::event_stream(
        {sse(R"({"type":"response.created","response":{"model":"gpt-x","usage":null}})"),
         sse(R"({"type":"response.output_text.delta","delta":"Hel"})") +
             sse(R"({"type":"response.output_text.delta","delta":""})"),
         sse(R"({"delta":"lo"})", "response.output_text.delta"),
         sse(R"({"type":"response.completed","response":{"model":"gpt-x","usage":{"input_tokens":12,"output_tokens":3}}})"),
         sse(R"({"type":"response.output_text.delta","delta":"after the end"})")});
  });
  auto p = make_openai_provider(server.base());
  std::string key = "sk-test-123";
  EXPECT_EQ(run(p->stream_reply(request_for(destination_for("openai", server.base())), &key, 10)),
            "model:gpt-x|text:Hel|text:lo|model:gpt-x|usage:12,3|end:end_turn");
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v1/responses");
  EXPECT_EQ(got[0].header("authorization"), "Bearer sk-test-123");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[0].header("user-agent"), "quillmere");
  EXPECT_EQ(
      got[0].body,
      R"({"model":"m-1","instructions":"Be brief.","input":[{"role":"user","content":"Material"},{"role":"assistant","content":"Ok"}],"max_output_tokens":16,"stream":true,"store":false})");
}

TEST(OpenAiProvider, EndsOfTheResponsesStream) {
  struct Case {
    std::vector<std::string> events;
    std::string expect;
  };
  const Case cases[] = {
      {{R"({"type":"response.refusal.delta","delta":"I can't"})",
        R"({"type":"response.completed","response":{}})"},
       "text:I can't|end:refusal,refused"},
      {{R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})"},
       "end:max_tokens"},
      {{R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}})"},
       "error:provider_error:OpenAI ended the reply early: content_filter"},
      {{R"({"type":"response.incomplete","response":{}})"},
       "error:provider_error:OpenAI ended the reply early: no reason given"},
      {{R"({"type":"response.failed","response":{"model":"g","usage":{"input_tokens":1},"error":{"code":"server_is_overloaded","message":"busy"}}})"},
       "model:g|usage:1,-|error:overloaded:OpenAI reported: busy"},
      {{R"({"type":"error","code":"rate_limit_exceeded","type2":"x","message":"slow"})"},
       "error:rate_limited:OpenAI reported: slow"},
      {{R"({"type":"error","error":{"code":"rate_limit_exceeded","type":"insufficient_quota"}})"},
       "error:spend_cap:OpenAI reported: an error"},
      {{"not json"}, "error:provider_error:OpenAI sent something that could not be read"},
  };
  for (const Case& c : cases) {
    FakeHttpServer server([&](const FakeRequest&) {
      std::string body;
      for (const auto& e : c.events) body += sse(e);
      return FakeResponse::event_stream({body});
    });
    auto p = make_openai_provider(server.base());
    std::string key = "k";
    EXPECT_EQ(
        run(p->stream_reply(request_for(destination_for("openai", server.base())), &key, 4000)),
        c.expect);
  }
}

TEST(AnthropicProvider, SendsTheMessagesRequestAndReadsItsStream) {
  FakeHttpServer server([](const FakeRequest&) {
    return FakeResponse::event_stream(
        {sse(R"({"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":100,"output_tokens":1}}})",
             "message_start"),
         sse(R"({"type":"content_block_start","content_block":{"type":"text","text":""}})") +
             sse(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})"),
         sse(R"({"type":"ping"})"),
         sse(R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":42}})"),
         sse(R"({"type":"message_stop"})")});
  });
  auto p = make_anthropic_provider(server.base());
  std::string key = "sk-ant-1";
  EXPECT_EQ(
      run(p->stream_reply(request_for(destination_for("anthropic", server.base())), &key, 10)),
      "model:claude-x|usage:115,-|text:Hi|usage:-,42|end:max_tokens");
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/v1/messages");
  EXPECT_EQ(got[0].header("x-api-key"), "sk-ant-1");
  EXPECT_EQ(got[0].header("anthropic-version"), "2026-10-21");
  EXPECT_FALSE(got[0].has_header("authorization"));
  EXPECT_EQ(
      got[0].body,
      R"({"model":"m-1","max_tokens":10,"system":"Be brief.","messages":[{"role":"user","content":"Material"},{"role":"assistant","content":"Ok"}],"stream":true})");
}

TEST(AnthropicProvider, StopAndErrorEvents) {
  struct Case {
    std::string body;
    std::string expect;
  };
  const Case cases[] = {
      {sse(R"({"type":"message_stop"})"), "end:"},
      {sse(R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})") +
           sse(R"({"type":"message_stop"})"),
       "end:refusal,refused"},
      {sse(R"({"error":{"type":"overloaded_error","message":"Overloaded"}})", "error"),
       "error:overloaded:Anthropic reported: Overloaded"},
      {sse(R"({"type":"error","error":{"type":"rate_limit_error","details":{"error_code":"enforced_spend_limit_reached"}}})"),
       "error:spend_cap:Anthropic reported: an error"},
  };
  for (const Case& c : cases) {
    FakeHttpServer server([&](const FakeRequest&) { return FakeResponse::event_stream({c.body}); });
    auto p = make_anthropic_provider(server.base());
    std::string key = "k";
    EXPECT_EQ(
        run(p->stream_reply(request_for(destination_for("anthropic", server.base())), &key, 10)),
        c.expect);
  }
}

TEST(HostedProviders, RefuseOtherAddressesAndMissingKeys) {
  auto openai = make_openai_provider("http://127.0.0.1:9");
  auto anthropic = make_anthropic_provider("http://127.0.0.1:9");
  Destination elsewhere = destination_for("openai", "http://127.0.0.1:10");
  std::string key = "k";
  EXPECT_EQ(run(openai->stream_reply(request_for(elsewhere), &key, 10)),
            "failed:error:bad_request:an OpenAI connection goes to http://127.0.0.1:9 and nowhere "
            "else");
  EXPECT_EQ(run(anthropic->stream_reply(request_for(elsewhere), &key, 10)),
            "failed:error:bad_request:an Anthropic connection goes to http://127.0.0.1:9 and "
            "nowhere else");
  Destination home = destination_for("openai", "http://127.0.0.1:9");
  EXPECT_EQ(run(openai->stream_reply(request_for(home), nullptr, 10)),
            "failed:error:auth:there is no key to send");
  std::string bad_key = "k\r\nX-Injected: 1";
  EXPECT_EQ(run(openai->stream_reply(request_for(home), &bad_key, 10)),
            "failed:error:auth:the key cannot be sent");
}

TEST(ChatProvider, SendsWithoutAKeyAndReadsChoices) {
  FakeHttpServer server([](const FakeRequest&) {
    return FakeResponse::event_stream(
        {sse(R"({"model":"","choices":[]})"),
         sse(R"({"model":"local-1","choices":[{"index":0,"delta":{"content":"A"}},{"index":1,"delta":{"content":"B"}}]})"),
         sse(R"({"model":"other","choices":[{"delta":{"refusal":"no"}}]})"),
         sse(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"),
         sse(R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2}})"),
         sse("[DONE]")});
  });
  auto p = make_chat_provider("lm_studio", "LM Studio", true);
  Destination d = destination_for("lm_studio", server.base() + "/v1");
  EXPECT_EQ(run(p->stream_reply(request_for(d, ""), nullptr, 10)),
            "model:local-1|text:A|text:no|usage:5,2|end:refusal,refused");
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/v1/chat/completions");
  EXPECT_FALSE(got[0].has_header("authorization"));
  EXPECT_EQ(
      got[0].body,
      R"({"model":"m-1","messages":[{"role":"system","content":""},{"role":"user","content":"Material"},{"role":"assistant","content":"Ok"}],"max_tokens":10,"stream":true,"stream_options":{"include_usage":true}})");
}

TEST(ChatProvider, FinishReasons) {
  struct Case {
    std::string body;
    std::string expect;
  };
  const Case cases[] = {
      {sse(R"({"choices":[{"delta":{"content":"x"},"finish_reason":"stop"}]})"),
       "text:x|end:end_turn"},
      {sse(R"({"choices":[{"delta":{"content":"x"}}]})") + sse("[DONE]"), "text:x"},
      {sse(R"({"choices":[{"finish_reason":"length"}]})") + sse("[DONE]"), "end:max_tokens"},
      {sse(R"({"choices":[{"finish_reason":"tool_calls"}]})"), "end:tool_calls"},
      {sse(R"({"choices":[{"finish_reason":"content_filter"}]})"),
       "error:provider_error:The server ended the reply early: content_filter"},
      {sse(R"({"error":{"code":"context_length_exceeded","message":"too long"}})"),
       "error:too_large:The server reported: too long"},
      {sse(R"({"message":"odd"})", "error"), "error:provider_error:The server reported: odd"},
  };
  for (const Case& c : cases) {
    FakeHttpServer server([&](const FakeRequest&) { return FakeResponse::event_stream({c.body}); });
    auto p = make_chat_provider("openai_compatible", "The server", false);
    std::string key = "local-key";
    EXPECT_EQ(run(p->stream_reply(request_for(destination_for("openai_compatible", server.base())),
                                  &key, 10)),
              c.expect)
        << c.body;
    EXPECT_EQ(server.received().at(0).header("authorization"), "Bearer local-key");
  }
}

TEST(FailedReplies, StatusesRetryAfterAndTheKey) {
  struct Case {
    std::string provider;
    FakeResponse response;
    std::string expect;
    std::optional<std::chrono::nanoseconds> retry_after;
  };
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  auto with_header = [](FakeResponse r, std::string h) {
    r.headers.push_back(std::move(h));
    return r;
  };
  const std::string big(70000, 'x');
  const Case cases[] = {
      {"openai_compatible", FakeResponse::json(204, ""), "The server answered 204", {}},
      {"openai_compatible",
       FakeResponse::json(418, R"({"error":"teapot"})"),
       "The server answered 418: teapot",
       {}},
      {"openai_compatible",
       FakeResponse::json(402, R"({"error":{"message":"pay"}})"),
       "The server answered 402: pay",
       {}},
      {"openai",
       with_header(FakeResponse::json(429, R"({"error":{"message":"slow"}})"), "Retry-After: 30"),
       "OpenAI answered 429: slow", seconds(30)},
      {"openai",
       FakeResponse::json(429, R"({"error":{"message":"slow"}})"),
       "OpenAI answered 429: slow",
       {}},
      {"openai", with_header(FakeResponse::json(429, "{}"), "Retry-After: 1.5"),
       "OpenAI answered 429", milliseconds(1500)},
      {"openai",
       with_header(FakeResponse::json(429, "{}"), "Retry-After: -1"),
       "OpenAI answered 429",
       {}},
      {"openai",
       with_header(FakeResponse::json(429, "{}"), "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT"),
       "OpenAI answered 429",
       {}},
      {"openai",
       FakeResponse::json(500, R"({"error":{"message":")" + big + R"("}})"),
       "OpenAI answered 500",
       {}},
      {"openai",
       FakeResponse::json(401, R"({"error":{"message":"bad key sk-test-123 given"}})"),
       "OpenAI answered 401: bad key [key] given",
       {}},
      {"anthropic",
       FakeResponse::json(400, R"({"error":{"message":"prompt is too long: 300000 tokens"}})"),
       "Anthropic answered 400: prompt is too long: 300000 tokens",
       {}},
  };
  const char* kinds[] = {"provider_error", "bad_request",  "spend_cap",    "rate_limited",
                         "rate_limited",   "rate_limited", "rate_limited", "rate_limited",
                         "provider_error", "auth",         "too_large"};
  size_t i = 0;
  for (const Case& c : cases) {
    FakeHttpServer server([&](const FakeRequest&) { return c.response; });
    auto providers = build_providers(server.base());
    std::shared_ptr<const Provider> p;
    for (auto& q : providers) {
      if (q->kind() == c.provider) p = q;
    }
    std::string key = "sk-test-123";
    auto pending =
        p->stream_reply(request_for(destination_for(c.provider, server.base())), &key, 10);
    auto deadline = Clock::now() + seconds(20);
    Result<std::unique_ptr<ReplyStream>, AiError> out = make_err(AiError{});
    while (pending->wait(deadline, out) == PollState::Waiting) {
    }
    ASSERT_FALSE(out.ok()) << c.expect;
    EXPECT_EQ(out.error().message, c.expect);
    EXPECT_STREQ(ai_error_kind_name(out.error().kind), kinds[i++]) << c.expect;
    EXPECT_EQ(out.error().retry_after, c.retry_after) << c.expect;
    EXPECT_FALSE(out.error().could_not_connect);
  }
}

TEST(FailedReplies, RedirectsAreNotFollowedNorRead) {
  FakeHttpServer server([](const FakeRequest&) {
    FakeResponse r = FakeResponse::json(301, "{\"never\":");
    r.headers.push_back("Location: http://127.0.0.1:1/elsewhere");
    r.hold_open = true;  // reading the body would wait until the server stops
    return r;
  });
  auto p = make_chat_provider("openai_compatible", "The server", false);
  auto started = Clock::now();
  EXPECT_EQ(run(p->stream_reply(request_for(destination_for("openai_compatible", server.base())),
                                nullptr, 10)),
            "failed:error:redirected:the server tried to send the request to another address, "
            "which is not followed");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(server.received().size(), 1u);
}

TEST(FailedReplies, NoConnection) {
  uint16_t port = FakeHttpServer::refusing_port();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto p = make_chat_provider("openai_compatible", "The server", false);
  auto pending =
      p->stream_reply(request_for(destination_for("openai_compatible", base)), nullptr, 10);
  auto deadline = Clock::now() + std::chrono::seconds(20);
  Result<std::unique_ptr<ReplyStream>, AiError> out = make_err(AiError{});
  while (pending->wait(deadline, out) == PollState::Waiting) {
  }
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, AiErrorKind::Network);
  EXPECT_TRUE(out.error().could_not_connect);
  const std::string& m = out.error().message;
  EXPECT_EQ(m.rfind("could not connect to " + base + ": ", 0), 0u) << m;
  // libcurl's general words are said once, not once of their own and again in its detail.
  const std::string words = "Couldn't connect to server";
  EXPECT_EQ(m.find(words), m.rfind(words)) << m;
}

TEST(ModelLists, OpenAiSortsById) {
  FakeHttpServer server([](const FakeRequest&) {
    return FakeResponse::json(200, R"({"data":[{"id":"b"},{"id":"a"},{"x":1},{"id":"ab"}]})");
  });
  auto p = make_openai_provider(server.base());
  std::string key = "k";
  auto models = p->list_models(destination_for("openai", server.base()), &key,
                               Clock::now() + std::chrono::seconds(20), AiError{});
  ASSERT_TRUE(models.ok()) << models.error().message;
  std::string ids;
  for (const auto& m : models.value()) ids += m.id + ",";
  EXPECT_EQ(ids, "a,ab,b,");
  EXPECT_EQ(server.received().at(0).target, "/v1/models");
  EXPECT_EQ(server.received().at(0).header("authorization"), "Bearer k");
}

TEST(ModelLists, AnthropicPagesUpToTwenty) {
  int served = 0;
  FakeHttpServer server([&](const FakeRequest&) {
    ++served;
    std::string id = "m" + std::to_string(served);
    return FakeResponse::json(
        200, R"({"data":[{"id":")" + id +
                 R"(","display_name":"Model","max_input_tokens":0,"max_tokens":8192},{"id":"x)" +
                 id + R"(","max_input_tokens":5000000000}],"has_more":true,"last_id":")" + id +
                 R"( /"})");
  });
  auto p = make_anthropic_provider(server.base());
  std::string key = "k";
  auto models = p->list_models(destination_for("anthropic", server.base()), &key,
                               Clock::now() + std::chrono::seconds(20), AiError{});
  ASSERT_TRUE(models.ok()) << models.error().message;
  EXPECT_EQ(models->size(), 40u);
  EXPECT_EQ((*models)[0].name, "Model");
  EXPECT_FALSE((*models)[0].context_tokens);
  EXPECT_EQ((*models)[0].max_output, 8192u);
  EXPECT_EQ((*models)[1].name, "xm1");
  EXPECT_FALSE((*models)[1].context_tokens);
  auto got = server.received();
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got[0].target, "/v1/models?limit=100");
  EXPECT_EQ(got[1].target, "/v1/models?limit=100&after_id=m1+%2F");
  EXPECT_EQ(got[1].header("x-api-key"), "k");
}

TEST(ModelLists, LmStudioMarksLoadedModels) {
  FakeHttpServer server([](const FakeRequest& r) {
    if (r.target == "/v1/models") {
      return FakeResponse::json(
          200, R"({"data":[{"id":"qwen"},{"id":"embed"},{"id":"plain"},{"id":"big"}]})");
    }
    return FakeResponse::json(
        200,
        R"({"models":[{"key":"qwen","display_name":"Qwen","loaded_instances":[{"id":"qwen","config":{"context_length":8192}},{"id":"qwen:2","config":{"context_length":4096}}]},)"
        R"({"key":"embed","type":"embedding"},{"key":"big","display_name":"Big","max_context_length":32768,"loaded_instances":[]}]})");
  });
  auto p = make_chat_provider("lm_studio", "LM Studio", true);
  auto models = p->list_models(destination_for("lm_studio", server.base() + "/v1"), nullptr,
                               Clock::now() + std::chrono::seconds(20), AiError{});
  ASSERT_TRUE(models.ok()) << models.error().message;
  ASSERT_EQ(models->size(), 3u);
  EXPECT_EQ((*models)[0].name, "Big, not loaded (up to 32768 tokens)");
  EXPECT_EQ((*models)[1].name, "plain");
  EXPECT_EQ((*models)[2].name, "Qwen, loaded");
  EXPECT_EQ((*models)[2].context_tokens, 4096u);
  auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].target, "/api/v1/models");
  EXPECT_FALSE(got[1].has_header("authorization"));

  FakeHttpServer missing([](const FakeRequest& r) {
    if (r.target == "/v1/models")
      return FakeResponse::json(200, R"({"data":[{"id":"b"},{"id":"a"}]})");
    return FakeResponse::json(404, "{}");
  });
  auto plain = p->list_models(destination_for("lm_studio", missing.base() + "/v1"), nullptr,
                              Clock::now() + std::chrono::seconds(20), AiError{});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->size(), 2u);
  EXPECT_EQ((*plain)[0].id, "a");
}

TEST(ModelLists, UnreadableListsAndDeadline) {
  FakeHttpServer server([](const FakeRequest& r) {
    if (r.target == "/v1/models") return FakeResponse::json(200, R"({"data":{}})");
    FakeResponse silent;
    silent.hold_open = true;
    silent.before_headers = std::chrono::milliseconds(60000);
    return silent;
  });
  auto p = make_chat_provider("openai_compatible", "The server", false);
  auto bad = p->list_models(destination_for("x", server.base() + "/v1"), nullptr,
                            Clock::now() + std::chrono::seconds(20), AiError{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "the list of models could not be read");
  AiError late = new_ai_error(AiErrorKind::Network, "nothing arrived for 120 seconds");
  auto started = Clock::now();
  auto slow = p->list_models(destination_for("x", server.base() + "/slow"), nullptr,
                             Clock::now() + std::chrono::milliseconds(300), late);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message, "nothing arrived for 120 seconds");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace qm::ai
