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
#include <limits.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <shared_mutex>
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
  Output() {
    struct stat st {};
    pipe_ = ::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode);
  }

  void line(std::string_view text) { write({text}); }

  // A reply line written from its pieces, the id and the command's own text among them not
  // copied.
  void reply(std::string_view id_json, const Reply& r) {
    std::string scratch;
    const ReplyPieces p = reply_pieces(id_json, r, scratch);
    write({p[0], p[1], p[2], p[3], p[4]});
  }

 private:
  // The pieces and a line feed, in one writev (more only for a line longer than a pipe takes
  // at once).
  void write(std::initializer_list<std::string_view> pieces) {
    static const char kNewline = '\n';
    iovec parts[8];
    int left = 0;
    size_t size = 1;
    for (std::string_view piece : pieces) {
      if (!piece.empty()) parts[left++] = {const_cast<char*>(piece.data()), piece.size()};
      size += piece.size();
    }
    parts[left++] = {const_cast<char*>(&kNewline), 1};
    // A pipe takes a write of at most PIPE_BUF bytes whole, never mixed with another's, so such
    // lines only keep clear of a longer line, which may go out in parts: a writer that has just
    // written and has not run since holds no other writer up.
    if (pipe_ && size <= PIPE_BUF) {
      std::shared_lock lock(mutex_);
      write_all(parts, left);
    } else {
      std::unique_lock lock(mutex_);
      write_all(parts, left);
    }
  }

  static void write_all(iovec* at, int left) {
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

  std::shared_mutex mutex_;
  bool pipe_ = false;
};

// Counts the answers still owed, so that end of input can wait for them. A count that falls to
// zero wakes a waiter only when there is one: between lines nobody waits.
class Outstanding {
 public:
  void add() { count_.fetch_add(1, std::memory_order_relaxed); }
  void done() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) count_.notify_all();
  }
  void wait() {
    for (int n = count_.load(std::memory_order_acquire); n != 0;
         n = count_.load(std::memory_order_acquire)) {
      count_.wait(n, std::memory_order_acquire);
    }
  }

 private:
  std::atomic<int> count_{0};
};

// One input line whose command was found, owed its answer.
struct Line {
  std::string id_json;
  const CommandEntry* command = nullptr;
  Invocation invocation;
};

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

  // Whether the last read filled the room it had, so that standard input may hold more now.
  bool filled() const { return filled_; }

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
    filled_ = false;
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
    filled_ = static_cast<size_t>(n) == room;
  }

  std::vector<char> buf_;
  size_t begin_ = 0;  // the first byte not passed on
  size_t scan_ = 0;   // where the search for the next line feed goes on
  size_t end_ = 0;    // the end of what was read
  bool eof_ = false;
  bool nowait_ = true;
  bool filled_ = false;
};

// Waits until standard input may have something to read. Two instances, one for each reader,
// both on standard input with EPOLLEXCLUSIVE: the kernel wakes the first exclusive waiter in the
// order they were added and passes over an instance that nobody waits on, so input wakes one
// reader, and the other reader while the first is away. Where epoll does not take standard input
// (a regular file, say), waiting falls back to poll, which wakes both: still correct, since every
// read is made under one lock and never waits.
class InputWait {
 public:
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

  // `reader` is 0 or 1.
  void wait(int reader, int ms) {
    if (epoll_[reader] >= 0) {
      epoll_event ev{};
      ::epoll_wait(epoll_[reader], &ev, 1, ms);
      return;
    }
    pollfd p{0, POLLIN, 0};
    ::poll(&p, 1, ms);
  }

 private:
  int epoll_[2] = {-1, -1};
};

// Standard input is read by two threads, a worker of the pool and the calling thread, each
// waiting on its own instance above. The one that reads a line runs its command itself, where it
// read it, so that a lone command starts without waiting for another thread to wake, as long as
// the other reader is free to read meanwhile; lines beside that one, and every line read while
// the other reader runs a command of its own, go to the pool. So one of the two is always ready
// for input: a long command never holds the reading up, and commands run side by side.
class Reading {
 public:
  Reading(AppHandle& app, HeadlessShell& shell, Output& out, Outstanding& owed)
      : app_(app), shell_(shell), out_(out), owed_(owed) {}

  // Returns once input has ended or the program has ended itself; the other reader stops on its
  // own within one waiting slice.
  void run() {
    app_.pool().post([this] { read(0); });
    read(1);
  }

 private:
  // Waits in short slices so that reading stops soon once the program has ended itself.
  static constexpr int kSliceMs = 100;

  void read(int reader) {
    std::vector<Line> lines;
    for (;;) {
      wait_.wait(reader, kSliceMs);
      lines.clear();
      bool run_first = false;
      const bool open = take(lines, run_first);
      for (size_t i = run_first ? 1 : 0; i < lines.size(); ++i) {
        app_.pool().post([this, line = std::move(lines[i])]() mutable { answer(line, false); });
      }
      if (run_first) answer(lines.front(), true);
      if (!open) return;
    }
  }

  // `reader`: the line is run by the reader that read it, which is free to read again once the
  // command has returned. It says so before the answer goes out: the caller's next line, sent
  // when the answer has arrived, must not find it still running and go to the pool (seen late,
  // the flag only does that).
  void answer(Line& line, bool reader) {
    const Reply r = run_command(app_, *line.command, std::move(line.invocation));
    if (reader) running_.store(false, std::memory_order_release);
    out_.reply(line.id_json, r);
    owed_.done();
  }

  // The lines that input holds now, each owed its answer before anyone can see reading over;
  // lines that cannot be run are answered here. `run_first` is set when the caller is to run the
  // first line itself: the other reader is not running one, and the read emptied the pipe (else
  // the rest waits in it for a reader). False once reading is over (input ended or the program
  // ended itself; lines not yet handed out are then dropped).
  bool take(std::vector<Line>& lines, bool& run_first) {
    std::lock_guard lock(mutex_);
    if (over_) return false;
    if (shell_.exit_code().has_value()) {
      over_ = true;
      return false;
    }
    const bool open = input_.take([&](std::string_view text) {
      if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
      ParsedLine parsed = parse_line(text);
      if (!parsed.invocation) {
        out_.line(parsed.error_line);
        return;
      }
      const CommandEntry* command = command_table().find(parsed.invocation->name);
      if (!command) {
        out_.reply(parsed.id_json, Reply{ReplyKind::Text, not_found_text(parsed.invocation->name)});
        return;
      }
      owed_.add();
      lines.push_back({std::move(parsed.id_json), command, std::move(*parsed.invocation)});
    });
    if (!open) over_ = true;
    if (!lines.empty() && !input_.filled() && !running_.load(std::memory_order_acquire)) {
      running_.store(true, std::memory_order_relaxed);
      run_first = true;
    }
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
  // Whether a reader is running a line's command itself, and so not reading.
  std::atomic<bool> running_{false};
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
