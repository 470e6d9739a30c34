// qm-dispatch as a child process on a data folder, its standard input and output held by the test
// through pipes. Tests that include this are built with QM_DISPATCH_BIN naming the program.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace qm::test {

// Everything a run wrote after its input was closed, and how it ended.
struct DispatchRun {
  int exit_code = -1;
  std::vector<json::Value> lines;
  std::string raw;
};

class DispatchProcess {
 public:
  explicit DispatchProcess(const std::filesystem::path& dir) {
    // A child that ends early must fail the test's write, not kill the test.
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
  ~DispatchProcess() {
    close_input();
    while (next_line()) {
    }
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (out_ >= 0) ::close(out_);
  }
  DispatchProcess(const DispatchProcess&) = delete;
  DispatchProcess& operator=(const DispatchProcess&) = delete;

  // Writes `text` as it is; the bytes written, fewer when the child stopped reading.
  size_t send(std::string_view text) {
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(in_, text.data() + off, text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    return off;
  }
  // Writes one input line, adding its newline.
  void send_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    ASSERT_EQ(send(text), text.size());
  }

  // The next output line; none at end of output or after 10 s.
  std::optional<std::string> next_line() {
    size_t nl;
    while ((nl = pending_.find('\n')) == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0 || !read_more()) return std::nullopt;
    }
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return line;
  }
  // The next output line, parsed; none at end of output, after 10 s or when it is not JSON.
  std::optional<json::Value> next_json() {
    auto line = next_line();
    if (!line) return std::nullopt;
    auto v = json::parse_strict(*line);
    EXPECT_TRUE(v.ok()) << "not one JSON value per line: " << *line;
    if (!v.ok()) return std::nullopt;
    return std::move(v).value();
  }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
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
  // Ends the program with SIGKILL at once, as a power cut or a crash would, and waits for it.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Closes the input, reads to the end of output and waits for the exit.
  DispatchRun finish() {
    close_input();
    DispatchRun run;
    while (auto line = next_json()) run.lines.push_back(std::move(*line));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.raw = output_;
    return run;
  }

 private:
  bool read_more() {
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string output_;  // every byte read, for failure messages
};

}  // namespace qm::test
