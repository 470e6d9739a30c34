// links: qm_local_api qm_services qm_store qm_keystore qm_json qm_base
// Signed list_contexts calls through the local socket, one connection per call as qm-mcp makes
// them, with 1 and 8 clients calling at once, beside a bare Unix-socket echo of the same request
// bytes (a thread per connection that writes back what it read). Each iteration makes the same
// number of calls on both sides; the counters give calls per second of each and the ratio of
// the times (ours / reference).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "json/json.h"
#include "keystore/key_store.h"
#include "local_api/protocol.h"
#include "local_api/server.h"
#include "local_api/signing.h"
#include "services/contexts/context_service.h"
#include "services/mcp/client_registry.h"
#include "services/mcp/dispatch.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
// With 8 clients, each iteration makes 8 * 25 = 200 calls on either side.
constexpr int kCallsPerClient = 25;
constexpr const char* kToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Returns a connected descriptor that the caller must close; a failed connect ends the program.
int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a closed peer show up as
// an error here instead of a SIGPIPE.
void send_all(int fd, const std::string& bytes) {
  for (size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    off += static_cast<size_t>(n);
  }
}

// Reads until a chunk brings a newline and returns all that arrived, newline included. If the peer
// closes or recv fails first, the result is whatever came before, possibly empty. This suits
// connections that carry one line each way.
std::string read_line(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.find('\n') != std::string::npos) break;
  }
  return out;
}

// The same bytes, written back: the cost of the socket itself and nothing else.
class EchoServer {
 public:
  explicit EchoServer(fs::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    // Listening starts before the constructor returns, so a client can connect at once, even if
    // the acceptor thread has not run yet.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 128) != 0) {
      std::abort();
    }
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        // The detached thread captures only the descriptor by value, so it never touches the
        // EchoServer and may outlive it.
        std::thread([c] {
          const std::string line = read_line(c);
          send_all(c, line);
          ::close(c);
        }).detach();
      }
    });
  }
  // The shutdown makes the blocked accept4 fail, which ends the acceptor's loop; without it the
  // join could wait forever.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
  }

 private:
  fs::path path_;
  int fd_ = -1;
  std::thread acceptor_;
};

struct Fixture {
  Fixture() {
    dir = qm::bench::temp_folder("qm-socket-bench");
    auto opened = qm::store::open_store(dir / "vault", "bench-device");
    if (!opened.ok()) std::abort();
    store = std::make_shared<qm::store::Store>(std::move(opened).value());
    for (int i = 0; i < 30; ++i) {
      auto c = qm::services::create_context(
          *store, {"Context " + std::to_string(i), std::nullopt, std::nullopt, std::nullopt});
      if (!c.ok()) std::abort();
      (void)store->shared->writer.execute(
          "INSERT INTO context_ai_policy(context_id, enabled, created_at, updated_at) "
          "VALUES (?1, 1, 1, 1)",
          {c->id});
    }
    // This id ties three things together: the registered client, the key store entry holding
    // kToken, and the client field of each request.
    client = qm::services::mcp::register_ai_client(*store, "Bench")->id;
    auto keys = qm::keystore::make_memory_key_store("bench");
    (void)keys->set("mcp-client:" + client, kToken);
    auto state = std::make_shared<qm::local_api::LocalApiState>();
    state->store = store;
    state->key_store = keys;
    // The lambda holds its own shared_ptr, so the store lives as long as the state that calls it.
    state->call_tool = [s = store](std::string_view c, std::string_view t,
                                   const qm::json::Value& a) {
      return qm::services::mcp::call_mcp_tool(*s, c, t, a);
    };
    server = qm::local_api::LocalApiServer::start(dir / "mcp.sock", state);
    if (!server) std::abort();
    echo = std::make_unique<EchoServer>(dir / "echo.sock");
  }
  // The servers go before the store and the folder they work on. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~Fixture() {
    server.reset();
    echo.reset();
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Safe to call from several threads: the atomic increment gives each request its own nonce, 32
  // hex digits padded with zeros, so the 26th ends in 1a.
  std::string request() {
    char nonce[33];
    std::snprintf(nonce, sizeof nonce, "%032llx", static_cast<unsigned long long>(++counter));
    const std::string proof = qm::local_api::sign(
        kToken, qm::local_api::request_signed_text(client, nonce, "list_contexts", "{}"));
    // Client, nonce, tool and args must match the text signed above. The final newline is what
    // ends read_line in the echo server; without it both ends would wait for each other.
    return R"({"v":1,"client":")" + client + R"(","nonce":")" + nonce +
           R"(","tool":"list_contexts","args":"{}","proof":")" + proof + "\"}\n";
  }

  fs::path dir;
  std::shared_ptr<qm::store::Store> store;
  std::string client;
  std::shared_ptr<qm::local_api::LocalApiServer> server;
  std::unique_ptr<EchoServer> echo;
  std::atomic<unsigned long long> counter{0};
};

// Built on the first call and shared by the runs with 1 and 8 clients, so setup stays outside the
// timed loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// `clients` threads, each making its calls one after the other; the wall time of all of them.
template <class Call>
double run_clients(int clients, Call&& call) {
  // Starting and joining the threads counts towards the time, equally on both sides.
  const auto t = qm::bench::Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsPerClient; ++i) call();
    });
  }
  for (auto& th : threads) th.join();
  return qm::bench::ms_since(t);
}

void BM_SignedListContexts(benchmark::State& state) {
  Fixture& f = fixture();
  const int clients = static_cast<int>(state.range(0));
  double ours = 0, reference = 0;
  std::atomic<int> failed{0};
  for (auto _ : state) {
    ours += run_clients(clients, [&] {
      const int fd = connect_to(f.dir / "mcp.sock");
      send_all(fd, f.request());
      const std::string reply = read_line(fd);
      ::close(fd);
      // Runs on several client threads at once, hence the atomic; the loop goes on and the failure
      // is reported after it.
      if (reply.find("\"ok\":true") == std::string::npos) ++failed;
    });
    reference += run_clients(clients, [&] {
      const int fd = connect_to(f.dir / "echo.sock");
      // Signing is repeated here so that its cost falls on both sides.
      send_all(fd, f.request());
      benchmark::DoNotOptimize(read_line(fd));
      ::close(fd);
    });
  }
  if (failed) state.SkipWithError("a call was refused");
  const double calls = static_cast<double>(state.iterations()) * clients * kCallsPerClient;
  qm::bench::report(state, ours, reference);
  // The sums are in milliseconds: 2,000 calls in 500 ms give 4,000 per second.
  state.counters["ours_calls_per_s"] = calls / (ours / 1000.0);
  state.counters["reference_calls_per_s"] = calls / (reference / 1000.0);
}
// The calls run on other threads, so the main thread's CPU time would miss them. The wall time
// shown per iteration covers both sides together.
BENCHMARK(BM_SignedListContexts)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
