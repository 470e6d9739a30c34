// Start-up and device.json against outside checks: what the reader lets through, where a tutorial
// run may be placed, and qm-dispatch ending when the program ends itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commands/device_settings.h"
#include "commands/headless_shell.h"
#include "commands/setup.h"
#include "json/json.h"
#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kValid = R"({"device_id":"old-device","capture_shortcut":"c"})";

TEST(DeviceFileConformance, OnlyOneJsonValueAndWhitespaceIsAccepted) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"trailing whitespace", std::string(kValid) + " \n\t\r", true},
      {"a byte order mark first", "\xEF\xBB\xBF"s + std::string(kValid), false},
      {"a NUL byte, then anything", std::string(kValid) + "\0 junk"s, false},
      {"a NUL byte at the end", std::string(kValid) + "\0"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_device_settings(c.text).ok(), c.accepted);

    // As a file: a refused one is replaced by fresh settings and kept beside.
    test::TempDir dir;
    fs::path path = dir.path() / "device.json";
    test::write_file(path, c.text);
    testing::internal::CaptureStderr();
    auto loaded = load_device_settings(path);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded->device_id == "old-device", c.accepted);
    size_t kept = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind("device.json.rejected-", 0) == 0) {
        ++kept;
        EXPECT_EQ(test::read_file(e.path()), c.text);
      }
    }
    EXPECT_EQ(kept, c.accepted ? 0u : 1u);
    EXPECT_EQ(err.empty(), c.accepted) << err;
  }
}

TEST(TutorialPlacement, TheBaseMustBeTheAppDataFolderComparedByComponents) {
  struct Case {
    const char* suffix;  // appended to the app data folder to give the tutorial base
    bool placed;
  };
  // ".." is compared as a component like any other: nothing is resolved on disk.
  const Case cases[] = {
      {"", true},        {"/", true}, {"/.", true}, {"/../app.quillmere.Quillmere", false},
      {"-other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    test::TempDir dir;
    test::ScopedEnv data_dir("QM_DATA_DIR", std::nullopt);
    test::ScopedEnv url("QM_AI_BASE_URL", std::nullopt);
    test::ScopedEnv home("HOME", dir.path().string());
    test::ScopedEnv xd("XDG_DATA_HOME", (dir.path() / "data").string());
    test::ScopedEnv xc("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    const std::string app_data = (dir.path() / "data" / kAppIdentifier).string();

    HeadlessShell shell;
    AppHandle app(shell, 1);
    LaunchState launch;
    launch.tutorial_mode = true;
    launch.tutorial_base = fs::path(app_data + c.suffix);
    testing::internal::CaptureStderr();
    auto r = setup_app(app, launch);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.placed) {
      EXPECT_EQ(r.value(), SetupOutcome::Ready) << err;
      EXPECT_TRUE(fs::exists(fs::path(app_data) / "tutorial" / "vault" / "kestrow.db"));
      close_app_store(app);
    } else {
      EXPECT_EQ(r.value(), SetupOutcome::VaultFailureReported);
      EXPECT_EQ(shell.wait_for_exit(), 1);
      EXPECT_EQ(err,
                "[quillmere] could not open the vault: The tutorial's folder could not be placed "
                "safely.\n");
    }
  }
}

// qm-dispatch on a data folder; its standard input stays open until the test closes it.
class Dispatcher {
 public:
  explicit Dispatcher(const fs::path& dir) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::unsetenv("QM_AI_BASE_URL");
      ::execl(QM_DISPATCH_BIN, QM_DISPATCH_BIN, "--data-dir", dir.c_str(), "--memory-keychain",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Dispatcher() {
    if (in_ >= 0) ::close(in_);
    while (next_line()) {
    }
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  void send(std::string_view line) {
    std::string text(line);
    text += '\n';
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next output line; none at end of output or after 10 s.
  std::optional<std::string> next_line() {
    size_t nl;
    while ((nl = pending_.find('\n')) == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<size_t>(n));
    }
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return line;
  }
  // The exit code, waiting at most 10 s; none when it is still running then.
  std::optional<int> exit_code() {
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(50'000);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

TEST(QmDispatchConformance, EndsWhenTheProgramQuitsWithoutWaitingForEndOfInput) {
  test::TempDir dir;
  Dispatcher d(dir.path());
  d.send(R"({"id":[1,{"a":"é"}],"cmd":"app_quit"})");
  std::vector<std::string> lines;
  for (int i = 0; i < 2; ++i) {
    auto line = d.next_line();
    ASSERT_TRUE(line) << "the quit's answer and its flush request";
    lines.push_back(*line);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], R"({"event":"qm://flush","payload":{"id":1}})");
  EXPECT_EQ(lines[1], R"({"id":[1,{"a":"é"}],"ok":true,"value":null})");

  // The page's answer lets the sequence close the vault and end the program, while its input
  // is still open.
  d.send(R"({"id":2,"cmd":"app_flush_done","args":{"id":1,"failed":0}})");
  EXPECT_EQ(d.exit_code(), std::optional<int>(0));
  fs::path wal = dir.path() / "vault" / "kestrow.db-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the vault was checkpointed";
}

}  // namespace
}  // namespace qm::app
