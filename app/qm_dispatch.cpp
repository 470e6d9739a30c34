// qm-dispatch --data-dir DIR [--memory-keychain]
//
// Runs the application's start-up without a window on DIR (used exactly as QM_DATA_DIR) and
// answers commands as JSON lines on standard input and output:
//   in:    {"id": any, "cmd": "name", "args": {...}, "window": "main"}   ("body_base64" for raw)
//   out:   {"id": ..., "ok": true, "value": ...} / {"id": ..., "ok": false, "error": ...}
//          ("value_base64" for raw replies), and {"event": name, "payload": ...} as they happen.
// Replies of concurrent commands come in the order they finish. End of input waits for the
// answers still owed, then quits the way the application does: the vault is closed. When the
// program ends itself (app_quit), reading stops and it exits with the program's code.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "dispatch_lines.h"
#include "json/json.h"
#include "runtime/headless_shell.h"
#include "runtime/quit_sequence.h"
#include "runtime/setup.h"

namespace {

using namespace qm;
using namespace qm::app;

// Every line of standard output goes through here, whole and flushed.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Counts the answers still owed, so that end of input can wait for them.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t count_ = 0;
};

// Reads one input line into the task that serves it, or answers why it cannot (and returns no
// task).
std::function<void()> handle_line(AppHandle& app, Output& out, Outstanding& owed,
                                  const std::string& line) {
  ParsedLine parsed = parse_line(line);
  if (!parsed.invocation) {
    out.line(parsed.error_line);
    return nullptr;
  }
  std::string id = std::move(parsed.id_json);
  std::string name = parsed.invocation->name;
  owed.add();
  std::function<void()> task =
      command_task(app, command_table(), std::move(*parsed.invocation), [&out, &owed, id](Reply r) {
        out.line(reply_line(id, r));
        owed.done();
      });
  if (!task) {
    out.line(reply_line(id, Reply{ReplyKind::Text, not_found_text(name)}));
    owed.done();
  }
  return task;
}

// Lines of standard input. Waits in short slices so that the caller can stop reading once the
// program has ended itself; a last line without a line feed still counts.
class LineReader {
 public:
  // False at end of input or once `stop` answers true (lines not yet handed out are dropped).
  bool next(std::string& line, const std::function<bool()>& stop) {
    for (;;) {
      if (stop()) return false;
      if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
        line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
      }
      if (eof_) {
        if (pending_.empty()) return false;
        line = std::move(pending_);
        pending_.clear();
        return true;
      }
      pollfd p{0, POLLIN, 0};
      int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) {
        eof_ = true;
        continue;
      }
      if (ready <= 0) continue;
      char buf[65536];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        eof_ = true;
        continue;
      }
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  std::string pending_;
  bool eof_ = false;
};

// Standard input, read by one worker at a time. The worker that has read a line hands the
// reading on to the pool and then runs the line's command itself: the command starts without
// waiting for another thread to wake, and the next line is read while it runs.
class Reading {
 public:
  Reading(AppHandle& app, HeadlessShell& shell, Output& out, Outstanding& owed)
      : app_(app), shell_(shell), out_(out), owed_(owed) {}

  void start() {
    app_.pool().post([this] { next(); });
  }
  // Returns once input has ended or the program has ended itself.
  void wait_until_ended() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return ended_; });
  }

 private:
  void next() {
    std::string line;
    for (;;) {
      if (!input_.next(line, [this] { return shell_.exit_code().has_value(); })) {
        end();
        return;
      }
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::function<void()> task = handle_line(app_, out_, owed_, line);
      if (!task) continue;
      app_.pool().post([this] { next(); });
      task();
      return;
    }
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }

  AppHandle& app_;
  HeadlessShell& shell_;
  Output& out_;
  Outstanding& owed_;
  LineReader input_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

int usage() {
  std::fprintf(stderr, "usage: qm-dispatch --data-dir DIR [--memory-keychain]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  SetupOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (a == "--memory-keychain") {
      options.memory_keychain = true;
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) return usage();
  ::setenv("QM_DATA_DIR", data_dir.c_str(), 1);

  Output out;
  Outstanding owed;
  HeadlessShell shell;
  shell.on_event([&out](const HeadlessShell::Event& ev) {
    std::string line = "{\"event\":";
    json::append_escaped(line, ev.name);
    line += ",\"payload\":" + (ev.payload.empty() ? std::string("null") : ev.payload) + "}";
    out.line(line);
  });

  int code = 0;
  {
    AppHandle app(shell);
    LaunchState launch;
    launch.single_instance = single_instance_wanted();
    if (const char* w = std::getenv("WEBVIEW2_USER_DATA_FOLDER")) launch.launch_webview_folder = w;

    auto setup = setup_app(app, launch, options);
    if (!setup.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
      return 1;
    }
    if (setup.value() == SetupOutcome::VaultFailureReported) {
      // Without a window the dialog is answered at once; the program ends as it would.
      return shell.wait_for_exit();
    }

    // Input is read until it ends or until the program ends itself (app_quit, say), as the
    // application would.
    Reading reading(app, shell, out, owed);
    reading.start();
    reading.wait_until_ended();
    const bool ended_itself = shell.exit_code().has_value();
    owed.wait();
    if (!ended_itself) {
      // End of input: no page is left to answer a flush request, so the quit sequence goes
      // straight to its closing steps (the work timer, AI requests, the vault).
      shell.set_windows({});
      begin_quit(app);
    }
    code = shell.wait_for_exit();
    app.pool().join();
  }
  return code;
}
