// links: qm_ai qm_test_http
// A 4 MiB chat-completions reply streamed from the stand-in server on 127.0.0.1 through the
// provider and the event-stream reader, beside the curl program fetching the same bytes from
// the same server, in the same iterations; the counters give both figures and their ratio
// (goal 1.2).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "bench_support.h"
#include "support/fake_http_server.h"

extern char** environ;

namespace {

using namespace qm;

constexpr size_t kBodyBytes = 4 * 1024 * 1024;

// Events of about 100 bytes of text each until the body holds 4 MiB, in 64 KiB writes.
std::vector<std::string> reply_pieces(size_t& text_bytes) {
  std::string body;
  std::string text(100, 'x');
  text_bytes = 0;
  std::string event =
      "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
  std::string end =
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  while (body.size() + event.size() + end.size() <= kBodyBytes) {
    body += event;
    text_bytes += text.size();
  }
  body += end;
  std::vector<std::string> pieces;
  for (size_t i = 0; i < body.size(); i += 65536) pieces.push_back(body.substr(i, 65536));
  return pieces;
}

struct Fixture {
  size_t text_bytes = 0;
  std::vector<std::string> pieces = reply_pieces(text_bytes);
  test::FakeHttpServer server{
      [this](const test::FakeRequest&) { return test::FakeResponse::event_stream(pieces); }};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The provider's reply read to its end; false when it came back short.
bool stream_once(const ai::Provider& provider, const ai::AiRequest& req, size_t text_bytes,
                 std::string& failure) {
  auto pending = provider.stream_reply(req, nullptr, 1000);
  auto deadline = ai::Clock::now() + std::chrono::seconds(30);
  Result<std::unique_ptr<ai::ReplyStream>, ai::AiError> out = make_err(ai::AiError{});
  while (pending->wait(deadline, out) == ai::PollState::Waiting) {
  }
  if (!out.ok()) {
    failure = out.error().message;
    return false;
  }
  std::string text;
  ai::ReplyItem item;
  ai::PollState s;
  while ((s = out.value()->next(deadline, item)) != ai::PollState::Ended) {
    if (s != ai::PollState::Ready) continue;
    if (auto* ev = std::get_if<ai::ReplyEvent>(&item);
        ev && ev->kind == ai::ReplyEvent::Kind::Text) {
      text += ev->text;
    }
  }
  benchmark::DoNotOptimize(text);
  if (text.size() != text_bytes) failure = "the reply came back short";
  return text.size() == text_bytes;
}

bool curl_once(const std::string& url) {
  const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each iteration streams the reply through the provider, then has curl fetch the same bytes.
void ai_stream_4mib(benchmark::State& state) {
  Fixture& f = fixture();
  auto provider = ai::make_chat_provider("openai_compatible", "The server", false);
  ai::AiRequest req;
  req.destination.provider = "openai_compatible";
  req.destination.address = f.server.base() + "/v1";
  req.destination.endpoint = f.server.base();
  req.destination.endpoint_reach = ai::AiReach::ThisComputer;
  req.model = "m";
  req.messages = {{ai::ChatMessage::Role::User, "go"}};
  const std::string url = f.server.base() + "/v1/chat/completions";
  double ours = 0, reference = 0;
  for (auto _ : state) {
    std::string failure;
    auto t = bench::Clock::now();
    if (!stream_once(*provider, req, f.text_bytes, failure)) {
      state.SkipWithError(failure.c_str());
      return;
    }
    ours += bench::ms_since(t);
    t = bench::Clock::now();
    if (!curl_once(url)) {
      state.SkipWithError("curl failed");
      return;
    }
    reference += bench::ms_since(t);
  }
  bench::report(state, ours, reference);
}

BENCHMARK(ai_stream_4mib)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
