// links: qm_ai qm_test_http
// A 4 MiB chat-completions reply streamed from the stand-in server on 127.0.0.1 through the
// provider and the event-stream reader, beside the curl program fetching the same bytes from
// the same server, in the same run; the ratio closes the output.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "ratio_reporter.h"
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

void ai_stream_ours(benchmark::State& state) {
  Fixture& f = fixture();
  auto provider = ai::make_chat_provider("openai_compatible", "The server", false);
  ai::AiRequest req;
  req.destination.provider = "openai_compatible";
  req.destination.address = f.server.base() + "/v1";
  req.destination.endpoint = f.server.base();
  req.destination.endpoint_reach = ai::AiReach::ThisComputer;
  req.model = "m";
  req.messages = {{ai::ChatMessage::Role::User, "go"}};
  for (auto _ : state) {
    auto pending = provider->stream_reply(req, nullptr, 1000);
    auto deadline = ai::Clock::now() + std::chrono::seconds(30);
    Result<std::unique_ptr<ai::ReplyStream>, ai::AiError> out = make_err(ai::AiError{});
    while (pending->wait(deadline, out) == ai::PollState::Waiting) {
    }
    if (!out.ok()) {
      state.SkipWithError(out.error().message.c_str());
      return;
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
    if (text.size() != f.text_bytes) state.SkipWithError("the reply came back short");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

void ai_stream_curl(benchmark::State& state) {
  Fixture& f = fixture();
  std::string url = f.server.base() + "/v1/chat/completions";
  for (auto _ : state) {
    const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("curl could not be started");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

BENCHMARK(ai_stream_ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ai_stream_curl)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fixture();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratio("a 4 MiB reply streamed through the provider (goal 1.2)",
                 "ai_stream_ours/min_time:2.000", "ai_stream_curl/min_time:2.000", "curl");
  benchmark::Shutdown();
  return 0;
}
