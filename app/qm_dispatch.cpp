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
#include <sys/epoll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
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

// Every line of standard output goes through here, whole, in one write.
class Output {
 public:
  void line(std::string_view text) { write({text}); }

  // A reply line written from its parts, the command's own text among them not copied.
  void reply(const std::string& id_json, const Reply& r) {
    const ReplyParts p = reply_parts(id_json, r);
    write({p.head, p.body, p.tail});
  }

 private:
  // The pieces and a line feed, in one writev (more only for a line longer than a pipe takes
  // at once).
  void write(std::initializer_list<std::string_view> pieces) {
    static const char kNewline = '\n';
    iovec parts[4];
    int left = 0;
    for (std::string_view piece : pieces) {
      if (!piece.empty()) parts[left++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    parts[left++] = {const_cast<char*>(&kNewline), 1};
    std::lock_guard lock(mutex_);
    iovec* at = parts;
    while (left > 0) {
      ssize_t n = ::writev(1, at, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // the reader has gone; nothing is left to tell
      }
      auto done = static_cast<size_t>(n);
      while (left > 0 && done >= at->iov_len) {
        done -= at->iov_len;
        ++at;
        --left;
      }
      if (left > 0) {
        at->iov_base = static_cast<char*>(at->iov_base) + done;
        at->iov_len -= done;
      }
    }
  }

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
                                  std::string_view line) {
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
        out.reply(id, r);
        owed.done();
      });
  if (!task) {
    out.reply(id, Reply{ReplyKind::Text, not_found_text(name)});
    owed.done();
  }
  return task;
}

// Standard input as lines, read without ever waiting in read(): the two readers below may both
// be woken for the same bytes, and the one that comes second must not sleep on a pipe the other
// has emptied. A last line without a line feed still counts.
class LineInput {
 public:
  LineInput() : buf_(kReadSize) {}

  // Reads what standard input holds now and passes each complete line to `each`; false once
  // input has ended (its last line passed on).
  template <class F>
  bool take(F&& each) {
    if (!eof_) read_now();
    while (scan_ < end_) {
      const void* nl = std::memchr(buf_.data() + scan_, '\n', end_ - scan_);
      if (!nl) {
        scan_ = end_;
        break;
      }
      const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data());
      each(std::string_view(buf_.data() + begin_, at - begin_));
      begin_ = scan_ = at + 1;
    }
    if (eof_ && begin_ < end_) {
      each(std::string_view(buf_.data() + begin_, end_ - begin_));
      begin_ = scan_ = end_;
    }
    return !eof_;
  }

 private:
  static constexpr size_t kReadSize = 65536;
  static constexpr size_t kKeepSize = 1 << 20;

  void read_now() {
    if (begin_ == end_) {
      begin_ = scan_ = end_ = 0;
      // The room a long line (an upload, say) needed is given back once it has been read.
      if (buf_.size() > kKeepSize) {
        buf_.resize(kReadSize);
        buf_.shrink_to_fit();
      }
    } else if (begin_ > 0 && buf_.size() - end_ < kReadSize) {
      // The start of a line moves to the front before the buffer grows for its rest.
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scan_ -= begin_;
      begin_ = 0;
    }
    if (buf_.size() - end_ < kReadSize) buf_.resize(buf_.size() * 2);
    char* at = buf_.data() + end_;
    const size_t room = buf_.size() - end_;
    ssize_t n = -1;
    if (nowait_) {
      iovec v{at, room};
      n = ::preadv2(0, &v, 1, -1, RWF_NOWAIT);
      if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) nowait_ = false;
    }
    if (!nowait_) {
      // Input that cannot be read without waiting this way is asked first whether it is ready.
      pollfd p{0, POLLIN, 0};
      int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno != EINTR) {
        eof_ = true;
        return;
      }
      if (ready <= 0) return;
      n = ::read(0, at, room);
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      eof_ = true;
      return;
    }
    end_ += static_cast<size_t>(n);
  }

  std::vector<char> buf_;
  size_t begin_ = 0;  // the first byte not passed on
  size_t scan_ = 0;   // where the search for the next line feed goes on
  size_t end_ = 0;    // the end of what was read
  bool eof_ = false;
  bool nowait_ = true;
};

// Waits until standard input may have something to read. Two instances, one for each reader,
// both on standard input with EPOLLEXCLUSIVE and the leader's added first: the kernel wakes the
// first exclusive waiter in the order they were added, so input wakes only the leader while it
// waits and the spare only while the leader is busy. Where epoll does not take standard input
// (a regular file, say), waiting falls back to poll, which wakes both: still correct, since
// every read is made under one lock and never waits.
class InputWait {
 public:
  enum Role { kLeader = 0, kSpare = 1 };

  InputWait() {
    for (int& fd : epoll_) {
      fd = ::epoll_create1(EPOLL_CLOEXEC);
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLEXCLUSIVE;
      if (fd >= 0 && ::epoll_ctl(fd, EPOLL_CTL_ADD, 0, &ev) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  ~InputWait() {
    for (int fd : epoll_) {
      if (fd >= 0) ::close(fd);
    }
  }
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

  void wait(Role role, int ms) {
    if (epoll_[role] >= 0) {
      epoll_event ev{};
      ::epoll_wait(epoll_[role], &ev, 1, ms);
      return;
    }
    pollfd p{0, POLLIN, 0};
    ::poll(&p, 1, ms);
  }

 private:
  int epoll_[2] = {-1, -1};
};

// Standard input is read by two threads. The leader, a worker of the pool, runs the command of
// the line it reads itself, so that a lone command starts without waiting for another thread to
// wake; lines it finds beside that one go to the pool. The spare, the calling thread, is woken
// only by input that arrives while the leader is busy and hands every line it reads to the
// pool: a long command never holds the reading up, and commands run side by side.
class Reading {
 public:
  Reading(AppHandle& app, HeadlessShell& shell, Output& out, Outstanding& owed)
      : app_(app), shell_(shell), out_(out), owed_(owed) {}

  // Returns once input has ended or the program has ended itself; the leader stops on its own
  // within one waiting slice.
  void run() {
    app_.pool().post([this] { lead(); });
    std::vector<std::function<void()>> tasks;
    for (;;) {
      wait_.wait(InputWait::kSpare, kSliceMs);
      tasks.clear();
      const bool open = take(tasks);
      for (auto& task : tasks) app_.pool().post(std::move(task));
      if (!open) return;
    }
  }

 private:
  // Waits in short slices so that reading stops soon once the program has ended itself.
  static constexpr int kSliceMs = 100;

  void lead() {
    std::vector<std::function<void()>> tasks;
    for (;;) {
      wait_.wait(InputWait::kLeader, kSliceMs);
      tasks.clear();
      const bool open = take(tasks);
      if (!tasks.empty()) {
        for (size_t i = 1; i < tasks.size(); ++i) app_.pool().post(std::move(tasks[i]));
        tasks.front()();
      }
      if (!open) return;
    }
  }

  // The tasks of the lines that input holds now; false once reading is over (input ended or the
  // program ended itself; lines not yet handed out are then dropped). The lines are read into
  // tasks under the lock, so that every line taken is owed before anyone sees reading over.
  bool take(std::vector<std::function<void()>>& tasks) {
    std::lock_guard lock(mutex_);
    if (over_) return false;
    if (shell_.exit_code().has_value()) {
      over_ = true;
      return false;
    }
    const bool open = input_.take([&](std::string_view line) {
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
      if (std::function<void()> task = handle_line(app_, out_, owed_, line)) {
        tasks.push_back(std::move(task));
      }
    });
    if (!open) over_ = true;
    return open;
  }

  AppHandle& app_;
  HeadlessShell& shell_;
  Output& out_;
  Outstanding& owed_;
  InputWait wait_;
  std::mutex mutex_;
  LineInput input_;
  bool over_ = false;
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
    reading.run();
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
