// The local socket: the line limits, the deadlines, one reply per connection, the socket's
// privacy, and a peer of another user left unserved.
#include "local_api/server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "support/files.h"

namespace qm::local_api {
namespace {

using namespace std::chrono_literals;

// A connection as a test drives it: raw bytes in, everything the server sends until it closes.
class Peer {
 public:
  explicit Peer(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  void end_writing() { ::shutdown(fd_, SHUT_WR); }
  bool send_ok(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes its side (or `within` passes).
  std::string receive(std::chrono::milliseconds within = 15s) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + within;
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

constexpr const char* kUnreadable =
    R"({"v":1,"ok":false,"body":"{\"code\":\"bad_request\",\"message\":\"no request, or one too long\"}","proof":""})"
    "\n";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<LocalApiState>();
    path_ = dir_.path() / "mcp.sock";
  }
  // A stand-in for the protocol: it answers the length of the line it was handed.
  void start(ServerLimits limits = {}) {
    handled_ = std::make_shared<std::atomic<int>>(0);
    server_ = LocalApiServer::start(path_, state_, limits, [h = handled_](std::string_view line) {
      ++*h;
      return Reply{true, std::to_string(line.size()), "p"};
    });
    ASSERT_TRUE(server_);
  }
  static std::string answered(size_t n) {
    return R"({"v":1,"ok":true,"body":")" + std::to_string(n) +
           R"(","proof":"p"})"
           "\n";
  }
  std::string exchange(const std::string& bytes, bool end = true) {
    Peer peer(path_);
    EXPECT_TRUE(peer.connected());
    peer.send(bytes);
    if (end) peer.end_writing();
    return peer.receive();
  }

  test::TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<LocalApiState> state_;
  std::shared_ptr<std::atomic<int>> handled_;
  std::shared_ptr<LocalApiServer> server_;
};

TEST_F(ServerTest, LinesUpToOneMebibyteAreHandedOverExactly) {
  start();
  struct Case {
    std::string name, bytes, reply;
  } cases[] = {
      {"a line", "{}\n", answered(3)},
      {"exactly 1,048,576 bytes", std::string(1'048'575, ' ') + "\n", answered(1'048'576)},
      {"1,048,577 bytes", std::string(1'048'576, ' ') + "\n", kUnreadable},
      {"no newline before the end", "{}", answered(2)},
      {"two lines: the second is dropped", "{}\nsecond\n", answered(3)},
      {"invalid UTF-8", "{\xff}\n", kUnreadable},
      {"nothing at all", "", kUnreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange(c.bytes), c.reply) << c.name;
  EXPECT_EQ(*handled_, 4);
}

TEST_F(ServerTest, APartialLineIsRefusedAtTheReadDeadline) {
  ServerLimits limits;
  limits.read_deadline = 300ms;
  start(limits);
  // The deadline runs from the accept, which can come before connect() returns here.
  const auto began = std::chrono::steady_clock::now();
  Peer peer(path_);
  peer.send("{\"v\":1");
  EXPECT_EQ(peer.receive(), kUnreadable);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_EQ(*handled_, 0);
}

TEST_F(ServerTest, AfterTheReplyWhatThePeerSendsIsDroppedUntilTheDrainDeadline) {
  ServerLimits limits;
  limits.drain_deadline = 300ms;
  start(limits);
  Peer peer(path_);
  peer.send("{}\nmore");  // the writing side stays open
  EXPECT_EQ(peer.receive(5s), answered(3));
  EXPECT_TRUE(peer.send_ok("still talking"));  // read and discarded
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(peer.send_ok("too late"));  // the server has closed its end
  EXPECT_EQ(*handled_, 1);
}

TEST_F(ServerTest, ThrowingHandlingAnswersFailedAndTheServerGoesOn) {
  server_ = LocalApiServer::start(path_, state_, {}, [](std::string_view line) -> Reply {
    if (line == "boom\n") throw std::runtime_error("boom");
    return Reply{true, "1", ""};
  });
  ASSERT_TRUE(server_);
  EXPECT_EQ(
      exchange("boom\n"),
      R"({"v":1,"ok":false,"body":"{\"code\":\"failed\",\"message\":\"the call failed\"}","proof":""})"
      "\n");
  { Peer gone(path_); }  // connects and closes at once
  EXPECT_EQ(exchange("x\n"), R"({"v":1,"ok":true,"body":"1","proof":""})"
                             "\n");
}

TEST_F(ServerTest, TheSocketReplacesAStaleFileAndIsPrivate) {
  std::ofstream(path_) << "left from an earlier run";
  start();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The private folder it was bound in is gone.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename(), "mcp.sock");
  }
  EXPECT_EQ(exchange("{}\n"), answered(3));
}

TEST_F(ServerTest, APeerOfAnotherUserIsNotServed) {
  ServerLimits limits;
  limits.peer_uid = ::geteuid() + 1;
  start(limits);
  EXPECT_EQ(exchange("{}\n"), "");
  EXPECT_EQ(*handled_, 0);
}

TEST_F(ServerTest, APathThatCannotBeBoundGivesNoServer) {
  testing::internal::CaptureStderr();
  auto nul = LocalApiServer::start(dir_.path() / std::string("a\0b", 3), state_);
  auto long_path = LocalApiServer::start(dir_.path() / std::string(120, 'x'), state_);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(nul);
  EXPECT_FALSE(long_path);
  EXPECT_NE(err.find("[quillmere] MCP cannot listen on "), std::string::npos) << err;
}

TEST_F(ServerTest, TheSocketFileGoesWithTheServerUnlessAnotherTookItsPlace) {
  start();
  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(path_));

  start();
  std::filesystem::remove(path_);
  std::ofstream(path_) << "another program's file";
  server_.reset();
  EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(ServerTest, ANewConnectionTakesThePlaceOfTheOldestIdleOne) {
  ServerLimits limits;
  limits.max_connections = 4;
  start(limits);
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<Peer>(path_));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Well within the read deadline, although ten silent peers came first.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange("{}\n"), answered(3));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  // The oldest were closed unanswered to make room; the newest still wait for their request.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(idle[i]->receive(2s), "") << i;
  for (int i = 7; i < 10; ++i) {
    EXPECT_TRUE(idle[i]->send_ok("{}\n")) << i;
    EXPECT_EQ(idle[i]->receive(), answered(3)) << i;
  }
}

TEST_F(ServerTest, ConnectionsBeingAnsweredAreNotClosedAndNewOnesWaitForThem) {
  ServerLimits limits;
  limits.max_connections = 2;
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  int entered = 0;
  server_ = LocalApiServer::start(path_, state_, limits, [&](std::string_view line) {
    std::unique_lock lock(m);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    return Reply{true, std::to_string(line.size()), "p"};
  });
  ASSERT_TRUE(server_);
  Peer a(path_), b(path_);
  a.send("{}\n");
  b.send("{}\n");
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered == 2; });
  }
  Peer c(path_);
  c.send("{}\n");  // queued by the system until one of the two is done
  EXPECT_EQ(c.receive(300ms), "");
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  EXPECT_EQ(a.receive(), answered(3));
  EXPECT_EQ(b.receive(), answered(3));
  EXPECT_EQ(c.receive(), answered(3));
}

// While another request is being served, a peer that has only just connected is not closed for
// a newcomer before it has had the time to send its request.
TEST_F(ServerTest, APeerThatHasJustConnectedHasTheTimeToSendItsRequest) {
  ServerLimits limits;
  limits.max_connections = 2;
  limits.silent_grace = 1s;
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  server_ = LocalApiServer::start(path_, state_, limits, [&](std::string_view line) {
    std::unique_lock lock(m);
    if (line == "slow\n") cv.wait(lock, [&] { return go; });
    return Reply{true, std::to_string(line.size()), "p"};
  });
  ASSERT_TRUE(server_);
  Peer served(path_), quiet(path_);
  served.send("slow\n");
  std::this_thread::sleep_for(100ms);  // both are held now
  Peer newcomer(path_);
  newcomer.send("{}\n");
  std::this_thread::sleep_for(200ms);
  quiet.send("{}\n");
  EXPECT_EQ(quiet.receive(5s), answered(3));
  {
    std::lock_guard lock(m);
    go = true;
  }
  cv.notify_all();
  EXPECT_EQ(served.receive(), answered(5));
  EXPECT_EQ(newcomer.receive(), answered(3));
}

// A connection that has started its request is never the one that gives way: neither a large
// request still arriving in pieces nor one whose bytes wait unread when the crowd comes.
TEST_F(ServerTest, ARequestUnderWayIsServedWhileNewConnectionsCrowdIn) {
  start();
  const std::string request = std::string(900 * 1024 - 1, 'x') + "\n";
  constexpr size_t kPiece = 64 * 1024;
  Peer big(path_);
  ASSERT_TRUE(big.connected());
  std::vector<std::unique_ptr<Peer>> crowd;
  for (size_t off = 0; off < request.size(); off += kPiece) {
    big.send(request.substr(off, kPiece));
    for (int i = 0; i < 5 && crowd.size() < 60; ++i) crowd.push_back(std::make_unique<Peer>(path_));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(crowd.size(), 60u);
  EXPECT_EQ(big.receive(), answered(request.size()));
}

// Fifty clients of qm-mcp's kind, each with twenty calls under way and eight of them on the
// socket at a time: far more connections than the socket holds, all of them answered while the
// calls take a moment each, as tool calls do.
TEST_F(ServerTest, FiftyClientsOfTwentyCallsEachAreAllAnswered) {
  server_ = LocalApiServer::start(path_, state_, {}, [](std::string_view line) {
    std::this_thread::sleep_for(1ms);
    return Reply{true, std::to_string(line.size()), "p"};
  });
  ASSERT_TRUE(server_);
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> answered_right{0};
    std::vector<std::thread> sockets;
    for (int client = 0; client < 50; ++client) {
      auto calls_left = std::make_shared<std::atomic<int>>(20);
      for (int slot = 0; slot < 8; ++slot) {
        sockets.emplace_back([&, calls_left] {
          while (calls_left->fetch_sub(1) > 0) {
            Peer peer(path_);
            peer.send("{}\n");
            peer.end_writing();
            if (peer.receive() == answered(3)) ++answered_right;
          }
        });
      }
    }
    for (auto& t : sockets) t.join();
    EXPECT_EQ(answered_right, 1000) << "round " << round;
  }
}

// Out of descriptors, the listener pauses instead of spinning on the failing accept, and serves
// again once descriptors are free. Run in a child process, whose descriptor limit it lowers.
TEST_F(ServerTest, OutOfDescriptorsTheListenerPausesAndRecovers) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ServerLimits limits;
    limits.descriptor_reserve = 0;
    start(limits);
    Peer first(path_);  // the server's connection takes the lowest free descriptor
    first.send("{}\n");
    first.receive();
    const int probe = ::dup(0);
    struct rlimit old {};
    ::getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe) + 1;  // nothing more can be opened
    ::close(probe);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // The peer's own socket takes the last descriptor; the server's accept then fails.
    Peer waiting(path_);
    struct rusage before {
    }, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    ::getrusage(RUSAGE_SELF, &after);
    auto cpu_ms = [](const struct rusage& r) {
      return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000L +
             (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000L;
    };
    const long spent = cpu_ms(after) - cpu_ms(before);
    ::setrlimit(RLIMIT_NOFILE, &old);
    waiting.send("{}\n");
    const bool served = waiting.receive(5s) == answered(3);
    const std::string out = std::to_string(spent) + (served ? " served" : " unserved");
    (void)!::write(report[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  const long spent = std::stol(out);
  EXPECT_LT(spent, 300) << "CPU ms in one second with accept failing: " << out;
  EXPECT_NE(out.find(" served"), std::string::npos) << out;
}

}  // namespace
}  // namespace qm::local_api
