// The real program as a process on a temporary data folder: quitting with the page's flush
// answer, a vault that cannot be opened, and (through WebKitWebDriver) a page calling commands.
#include <curl/curl.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"

// Last: Xlib's macros (None, Bool, Status) would change the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Each test starts the built program as a separate process and judges it from outside, by its exit
// code, standard error, files, X11 windows and, where needed, its name on the session bus. The
// fixture gives each test a fresh folder, which reaches the program through QM_DATA_DIR, and the
// process wrapper is a local of the test body, so the process is gone before the folder is
// removed. Nearly every step is a poll with a time limit, because the tests share no other signal
// with the program. The usual order is to start it, wait for a file or window that shows it is up,
// act on it, then wait for its exit before reading the final state.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A child process with its standard error collected.
class Child {
 public:
  // `drop_env`: names of variables the child does not inherit.
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
        const std::vector<std::string>& drop_env = {}) {
    // Both pipe ends are close-on-exec, so the child gets none of them except the copy that
    // adddup2 puts on descriptor 2, since a duplicated descriptor does not carry that flag.
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      bool dropped = std::any_of(drop_env.begin(), drop_env.end(), [&](const std::string& n) {
        // The length check and the '=' make this a match on the whole name: dropping DISPLAY
        // removes "DISPLAY=:0" but keeps a variable such as "DISPLAY_MODE=1".
        return v.size() > n.size() && v.starts_with(n) && v[n.size()] == '=';
      });
      if (!dropped) env.emplace_back(v);
    }
    for (const auto& e : extra_env) env.push_back(e);
    std::vector<char*> argv, envp;
    // posix_spawn wants mutable char pointers, so the arguments are copied first. Neither this
    // vector nor env may grow once pointers to its strings have been taken, which is why the
    // pointer loops come last.
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    // argv[0] is used as the path as it stands, with no search of PATH, so callers pass a full
    // path to the program.
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or a read would never report end of file after the child
    // has gone.
    close(fds[1]);
    err_fd_ = fds[0];
    // Reads must not block: stderr_text is called while the child is still running and has to
    // return with whatever has arrived so far.
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    // A set code_ means wait_exit has already reaped the process and its pid may belong to another
    // one, so it must not be signalled. Otherwise the child is killed and reaped here, which also
    // covers a test that left early on a failed ASSERT.
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0) close(err_fd_);
  }

  // Drains the pipe into err_ and returns everything collected since the start, not just the new
  // part. Reading stops at end of file (0) or when nothing is waiting (-1). The reference is to
  // the member, so its text grows with later calls.
  const std::string& stderr_text() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(err_fd_, buf, sizeof buf);
      if (n <= 0) break;
      err_.append(buf, static_cast<size_t>(n));
    }
    return err_;
  }
  // Searches the whole collected text each time, so a message that came before the call, or that
  // was split over two reads, is still found.
  bool wait_stderr(const std::string& needle, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (stderr_text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The exit code, or none when the process is still running after `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      // A successful wait reaps the process. Calling again after that gets -1 from waitpid and
      // runs on to the time limit, so keep the first result.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Death by a signal is told apart from a normal exit in the shell's way: SIGKILL, signal
        // 9, gives 128 + 9 = 137, and so cannot pass for the 0, 1 or 2 the tests expect.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Picks up what the child wrote just before it ended, so that the failure messages hold
        // its last words.
        stderr_text();
        return code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
  std::optional<int> code_;
};

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name holds a slash.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // The process id and the test's name keep runs that go on side by side in separate folders;
    // "OpensTheBar/0" becomes "OpensTheBar-0", as a slash would make a nested path.
    dir_ = fs::temp_directory_path() / ("qm-app-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> env() const { return {"QM_DATA_DIR=" + dir_.string()}; }
  static bool wait_file(const fs::path& p, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (fs::exists(p)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Call this after the program has ended. SQLite in write-ahead mode moves the log into the
  // database at a clean close, so a log with bytes left in it means the vault was not closed
  // properly. A missing log and an empty one both pass.
  void expect_checkpointed() {
    EXPECT_TRUE(fs::exists(dir_ / "vault" / "kestrow.db"));
    fs::path wal = dir_ / "vault" / "kestrow.db-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the write-ahead log was left";
  }
  fs::path dir_;
};

TEST_F(AppProcessTest, QuitRequestRunsTheFlushHandshakeAndExitsZero) {
  Child app({QM_APP_BINARY}, env());
  ASSERT_TRUE(wait_file(dir_ / "config" / "device.json", std::chrono::seconds(40)))
      << app.stderr_text();
  // Let the main page come up; an earlier request would wait in the page's queue anyway.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto start = Clock::now();
  kill(app.pid(), SIGTERM);
  kill(app.pid(), SIGTERM);  // a second request starts nothing more
  auto code = app.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value()) << app.stderr_text();
  EXPECT_EQ(*code, 0) << app.stderr_text();
  // The limit is on the whole way from the first signal to the exit, and is much shorter than the
  // 30 seconds wait_exit allows, so a quit that finishes by running out a long wait still fails
  // here.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4))
      << "the page's answer was not waited for";
  EXPECT_EQ(app.stderr_text().find("did not answer"), std::string::npos) << app.stderr_text();
  expect_checkpointed();
}

// What it cannot run with is said on standard error before anything is touched.
TEST_F(AppProcessTest, RefusesUnknownOptionsAndAMissingDisplay) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> drop_env;
    int code;
    std::string said;
  };
  const Case cases[] = {
      {"an option of qm-dispatch",
       {QM_APP_BINARY, "--hidden", "--memory-keychain"},
       {},
       2,
       "quillmere: unknown option --memory-keychain\n"
       "usage: quillmere [--tutorial | --tutorial-reset] [--hidden]\n"
       "       quillmere --quit\n"},
      {"no display",
       {QM_APP_BINARY, "--hidden"},
       {"DISPLAY", "WAYLAND_DISPLAY"},
       1,
       "quillmere needs a graphical session, and there is none here (neither DISPLAY nor "
       "WAYLAND_DISPLAY is set); to run it without one, start it on a virtual display from the "
       "source folder: xvfb-run -a scripts/run\n"},
  };
  // The cases share one folder and each must leave it empty, so files made by one case would fail
  // the next one too. Standard error is compared in full, which means any extra line, even a
  // library's warning, counts as a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child app(c.args, env(), c.drop_env);
    auto code = app.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(code.has_value()) << app.stderr_text();
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(app.stderr_text(), c.said);
    EXPECT_TRUE(fs::is_empty(dir_)) << "it made files before refusing";
  }
}

TEST_F(AppProcessTest, VaultThatCannotBeOpenedExitsOneAfterTheDialog) {
  // A plain file stands where the vault folder belongs, so the folder can be neither opened nor
  // created.
  std::ofstream(dir_ / "vault") << "not a folder";
  Child app({QM_APP_BINARY}, env());
  ASSERT_TRUE(app.wait_stderr("[quillmere] could not open the vault: ", std::chrono::seconds(40)))
      << app.stderr_text();
  // Dismiss the blocking dialog the way a person would: focus it and press Return.
  bool dismissed = false;
  for (int i = 0; i < 100 && !dismissed; ++i) {
    // xdotool chains its commands: the window found by search is the one focused, and --sync holds
    // back Return until the focus has really moved. A non-zero status, as when the dialog is not
    // up yet, leads to another try after 200 ms.
    dismissed = std::system(
                    "xdotool search --name \"Quillmere can't open your data\" "
                    "windowfocus --sync key Return >/dev/null 2>&1") == 0;
    if (!dismissed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(dismissed);
  auto code = app.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << app.stderr_text();
  EXPECT_EQ(*code, 1) << app.stderr_text();
}

// The pattern is put between single quotes in a shell command, so it must not contain a single
// quote itself. Callers anchor it with ^ and $, because "Quillmere" alone would also match the
// tutorial's title. When a window is expected to be absent, the whole limit is spent waiting.
bool visible_window(const std::string& name_regex, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  std::string cmd = "xdotool search --onlyvisible --name '" + name_regex + "' >/dev/null 2>&1";
  while (Clock::now() < end) {
    if (std::system(cmd.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// The default shortcuts, Cmd+Shift+Space and Cmd+Shift+J, are Super+Shift+Space and
// Super+Shift+J here; Shift with a letter is what the X server reports as a capital.
class DefaultShortcutTest : public AppProcessTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DefaultShortcutTest, OpensTheBar) {
  Child app({QM_APP_BINARY}, env());
  ASSERT_TRUE(wait_file(dir_ / "config" / "device.json", std::chrono::seconds(40)));
  ASSERT_TRUE(visible_window("^Quillmere$", std::chrono::seconds(20))) << app.stderr_text();
  // Makes sure the bar is not already open, since the check after the key press would then prove
  // nothing.
  EXPECT_FALSE(visible_window("^Command bar$", std::chrono::seconds(1)));
  bool shown = false;
  const std::string press = std::string("xdotool key ") + GetParam();
  // Each try presses once and then looks for up to two seconds. The loop ends at the first
  // sighting, so the shortcut is not pressed again while the bar is known to be open.
  for (int i = 0; i < 10 && !shown; ++i) {
    std::system(press.c_str());
    shown = visible_window("^Command bar$", std::chrono::seconds(2));
  }
  EXPECT_TRUE(shown) << app.stderr_text();
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), std::optional<int>(0)) << app.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(CaptureAndSwitch, DefaultShortcutTest,
                         ::testing::Values("super+shift+space", "super+shift+j"));

TEST_F(AppProcessTest, TutorialRunsInItsOwnFolderWithItsOwnPageStorage) {
  Child app({QM_APP_BINARY, "--tutorial"}, env());
  fs::path t = dir_ / "tutorial";
  ASSERT_TRUE(wait_file(t / "config" / "device.json", std::chrono::seconds(40)))
      << app.stderr_text();
  EXPECT_TRUE(visible_window("^Quillmere — Tutorial$", std::chrono::seconds(20)))
      << app.stderr_text();
  EXPECT_TRUE(fs::is_regular_file(t / ".quillmere-tutorial"));
  EXPECT_TRUE(fs::exists(t / "vault" / "kestrow.db"));
  EXPECT_TRUE(fs::exists(t / "config" / "page-store"));
  EXPECT_TRUE(wait_file(t / "webview", std::chrono::seconds(10)));
  // These two checks for absence come after the tutorial's own webview folder has appeared; made
  // earlier, they could pass just because no page storage had been set up yet.
  EXPECT_FALSE(fs::exists(dir_ / "webview")) << "the user's page storage was used";
  EXPECT_FALSE(fs::exists(dir_ / "vault")) << "the user's vault was opened";
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), std::optional<int>(0)) << app.stderr_text();
}

TEST_F(AppProcessTest, SecondLaunchShowsTheRunningOnesMainWindow) {
  auto e = env();
  // Both launches need this variable and the same data folder, so they share one environment.
  e.push_back("QM_SINGLE_INSTANCE=1");
  Child first({QM_APP_BINARY, "--hidden"}, e);
  ASSERT_TRUE(wait_file(dir_ / "config" / "device.json", std::chrono::seconds(40)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The first program was started hidden. Without this check, the window seen after the second
  // launch might have been there all along.
  EXPECT_FALSE(visible_window("^Quillmere$", std::chrono::seconds(1)));
  Child second({QM_APP_BINARY, "--tutorial-reset"}, e);
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(20)), std::optional<int>(0));
  EXPECT_TRUE(visible_window("^Quillmere$", std::chrono::seconds(10))) << first.stderr_text();
  // The second launch handed itself over before touching anything.
  EXPECT_FALSE(fs::exists(dir_ / "tutorial"));
  kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait_exit(std::chrono::seconds(30)), std::optional<int>(0))
      << first.stderr_text();
}

// The process that holds the program's single-instance name on the session bus; 0 for none.
pid_t instance_owner() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "app.quillmere.Quillmere"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  guint32 pid = 0;
  if (r) {
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
  }
  // The session bus connection is shared within the process; this gives back only the reference
  // taken above.
  g_object_unref(bus);
  return static_cast<pid_t>(pid);
}

template <class F>
bool eventually(F done, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Asks the process's shown window to close, as a window manager does (WM_DELETE_WINDOW).
bool request_close(pid_t pid) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  // With True the atom is looked up but not created. None means no client has ever used the
  // property, so there is no window to search for.
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr, target = 0;
  unsigned n = 0;
  if (pid_atom != None && XQueryTree(dpy, root, &root, &parent, &children, &n)) {
    // Only direct children of the root are examined, so this needs a display where the program's
    // window is not wrapped in a window manager's frame. The first viewable window with the right
    // pid is taken.
    for (unsigned i = 0; i < n && !target; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                             &items, &after, &data) == Success &&
          data && items == 1 &&
          static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        target = children[i];
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  if (target) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which is how
    // WM_PROTOCOLS messages are delivered.
    XSendEvent(dpy, target, False, NoEventMask, &ev);
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  // True means the request was sent, not that the window has closed.
  return target != 0;
}

// The kernel ends each argument in cmdline with a NUL byte, so "quillmere\0--hidden\0" gives two
// entries and no empty third. A process that has gone gives an empty list.
std::vector<std::string> command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
  return out;
}

// Watches for `parent` starting the program again and stops `parent` at once, so that the new
// program comes up while the old one still lives, however quickly the old one would have ended.
// Answers the new program's pid (0 when none came) and whether `parent` was caught alive.
std::pair<pid_t, bool> stop_parent_when_it_relaunches(pid_t parent, std::chrono::seconds limit) {
  std::set<pid_t> seen;
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      pid_t pid = std::stoi(name);
      // Each pid is examined once, which keeps the repeated scans of /proc short enough to catch a
      // brief moment.
      if (!seen.insert(pid).second) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      // The second field of stat is the program's name in brackets and may itself hold spaces or
      // brackets, so parsing starts after the last ')'. From "812 (a (b) c) S 77 ..." the rest is
      // "S 77 ...", giving state S and parent 77.
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      std::error_code ec;
      auto exe = fs::read_symlink(entry.path() / "exe", ec);
      // The link cannot be read for a process that has just ended or that belongs to another user;
      // those are passed over.
      if (ec || exe.filename() != "quillmere") continue;
      if (ppid == parent) {
        kill(parent, SIGSTOP);
        return {pid, true};
      }
      // Relies on the caller being a child subreaper: once the old program has ended, its orphan
      // is handed to this process and shows our pid as its parent. The old program is our child
      // too, hence the test against parent.
      if (ppid == ::getpid() && pid != parent) return {pid, false};  // the old one had gone
    }
    std::this_thread::yield();  // the old program may end within milliseconds of the spawn
  }
  return {0, false};
}

TEST_F(AppProcessTest, ClosingTheTutorialRelaunchesAsTheNewSingleInstance) {
  // The relaunched program outlives its parent: it becomes this process's child, to be reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto e = env();
  e.push_back("QM_SINGLE_INSTANCE=1");
  Child app({QM_APP_BINARY, "--tutorial"}, e);
  ASSERT_TRUE(wait_file(dir_ / "tutorial" / "config" / "device.json", std::chrono::seconds(40)))
      << app.stderr_text();
  // Ownership is confirmed before closing, so that a later change of owner shows a real handover.
  ASSERT_TRUE(eventually([&] { return instance_owner() == app.pid(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(visible_window("^Quillmere — Tutorial$", std::chrono::seconds(20)))
      << app.stderr_text();
  ASSERT_TRUE(request_close(app.pid()));

  auto [next, caught] = stop_parent_when_it_relaunches(app.pid(), std::chrono::seconds(30));
  ASSERT_GT(next, 0) << app.stderr_text();
  // Had the new program handed itself to the old one, it would have ended, leaving the name to
  // a program on its way out.
  EXPECT_TRUE(eventually([&] { return instance_owner() == next; }, std::chrono::seconds(20)))
      << "the old program was " << (caught ? "held" : "gone") << "\n"
      << app.stderr_text();
  // A stopped process cannot finish, so it has to be continued before waiting for its exit. This
  // comes after the ownership check, which needs the old program still held.
  if (caught) kill(app.pid(), SIGCONT);
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), std::optional<int>(0)) << app.stderr_text();
  EXPECT_EQ(app.stderr_text().find("could not start again"), std::string::npos)
      << app.stderr_text();
  auto args = command_line(next);
  // An ASSERT, because the next lines index both entries.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(fs::path(args[0]).filename(), "quillmere");
  EXPECT_EQ(args[1], "--hidden");
  // Out of the tutorial: the user's own vault.
  EXPECT_TRUE(wait_file(dir_ / "vault" / "kestrow.db", std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Looks again after the old program has fully ended, in case its exit took the name away from
  // the new one.
  EXPECT_EQ(instance_owner(), next);

  kill(next, SIGTERM);
  // If the process is never reaped, -1 does not read as a normal exit, so the last check fails as
  // well.
  int status = -1;
  EXPECT_TRUE(eventually([&] { return waitpid(next, &status, WNOHANG) == next; },
                         std::chrono::seconds(30)));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --- Through WebKitWebDriver ------------------------------------------------------------------

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// One request to the driver; the reply's JSON (null on a transport failure).
qm::json::Value driver(const std::string& method, const std::string& url, const std::string& body,
                       long timeout_s = 60) {
  CURL* c = curl_easy_init();
  std::string out;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps the pointer and does not copy the text. That holds here because body outlives
  // the transfer, which finishes inside this function.
  if (method != "GET" && method != "DELETE") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
  CURLcode rc = curl_easy_perform(c);
  // The header list is still in use during the transfer and can be freed only after it.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return nullptr;
  try {
    return qm::json::Value::parse(out);
  } catch (...) {
    return nullptr;
  }
}

// The port is left at 0, so the kernel picks an unused one at bind, and getsockname reads back
// which. The socket is closed again so that the driver can bind the port itself.
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

TEST_F(AppProcessTest, PageCallsCommandsThroughTheRealBridgeAndQuits) {
  if (std::system("command -v WebKitWebDriver >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "WebKitWebDriver is not installed";
  }
  int port = free_port();
  // The driver, not this test, starts the program, so the data folder is set on the driver and
  // passed on by inheritance. The program's standard error is likewise looked for in the driver's.
  Child drv({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port)}, env());
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    // Any reply that parses as JSON shows the server is listening; until then the connection fails
    // and driver returns null.
    up = !driver("GET", base + "/status", "", 2).is_null();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << drv.stderr_text();

  qm::json::Value caps = {{"capabilities",
                           {{"alwaysMatch",
                             {{"webkitgtk:browserOptions",
                               {{"binary", QM_APP_BINARY}, {"args", {"--automation"}}}}}}}}};
  auto session = driver("POST", base + "/session", caps.dump(), 90);
  ASSERT_TRUE(session.contains("value") && session["value"].contains("sessionId"))
      << session.dump();
  std::string sid = session["value"]["sessionId"];
  std::string s = base + "/session/" + sid;

  auto url = driver("GET", s + "/url", "");
  EXPECT_EQ(url["value"], "qm://app/index.html") << url.dump();

  // The page asks for the environment (waiting while set-up is still running) and reports it.
  qm::json::Value script = {{"script", R"(
        const done = arguments[arguments.length - 1];
        (async () => {
          for (let i = 0; i < 200; i++) {
            try { return done(JSON.stringify(await window.__QM__.invoke('app_environment', {}))); }
            catch (e) { await new Promise((r) => setTimeout(r, 100)); }
          }
          done('never ready');
        })();)"},
                            {"args", qm::json::Value::array()}};
  auto env_reply = driver("POST", s + "/execute/async", script.dump(), 60);
  ASSERT_TRUE(env_reply.contains("value")) << env_reply.dump();
  std::string env_text =
      env_reply["value"].is_string() ? env_reply["value"].get<std::string>() : "";
  // rfind with position 0 tests for a prefix; the value of "fresh" is left open.
  EXPECT_EQ(env_text.rfind(R"({"tutorial":false,"tutorial_supported":true,"fresh":)", 0), 0u)
      << env_reply.dump();

  qm::json::Value settings = {{"script", R"(
        const done = arguments[arguments.length - 1];
        window.__QM__.invoke('settings_get', {}).then((v) => done(v.vault_path), (e) => done('error'));)"},
                              {"args", qm::json::Value::array()}};
  auto vault = driver("POST", s + "/execute/async", settings.dump(), 30);
  // Proves that the program runs on the test's folder and that the command's result crosses the
  // bridge intact.
  EXPECT_EQ(vault["value"], (dir_ / "vault").string()) << vault.dump();

  // app_quit: the page answers the flush request and the program closes its vault and ends.
  qm::json::Value quit = {{"script", R"(
        const done = arguments[arguments.length - 1];
        window.__QM__.invoke('app_quit', {}).then((v) => done(JSON.stringify(v)), (e) => done('error'));)"},
                          {"args", qm::json::Value::array()}};
  auto quit_reply = driver("POST", s + "/execute/async", quit.dump(), 30);
  // This is the text "null", the page's JSON form of an empty result; a refused command would give
  // "error" instead.
  EXPECT_EQ(quit_reply["value"], "null") << quit_reply.dump();
  // The program is gone once the driver can no longer reach its window.
  bool gone = false;
  for (int i = 0; i < 150 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto title = driver("GET", s + "/title", "", 5);
    // A living window answers with its title as a string, while a driver error puts an object with
    // an "error" member in its place. A null reply counts as gone too.
    gone = title.is_null() || (title.contains("value") && title["value"].is_object() &&
                               title["value"].contains("error"));
  }
  EXPECT_TRUE(gone) << drv.stderr_text();
  // The files are checked only after the window is gone, as the vault is closed during the quit.
  expect_checkpointed();
  EXPECT_EQ(drv.stderr_text().find("did not answer"), std::string::npos) << drv.stderr_text();
  // The session is ended before its driver is stopped. Neither result is checked, and a driver
  // that outlasts the ten seconds is killed by its destructor.
  driver("DELETE", s, "", 10);
  kill(drv.pid(), SIGTERM);
  drv.wait_exit(std::chrono::seconds(10));
}

}  // namespace
