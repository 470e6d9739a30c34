// The capture bar's two figures, in the real program under X (run it through run.sh):
// - the global shortcut pressed (through XTest) to the bar's first painted frame, against the
//   bare show of a GTK window by the same shortcut (capture_reference); goal under 50 ms;
// - Enter in the bar to the thought stored in the vault (seen by reading the vault file),
//   against a bare `entry_add` answered by qm-dispatch.
// Each round measures ours and the reference once, in alternating order; the figures are the
// medians, and `ratio` is ours over the reference's.
//   QM_CAPTURE_ROUNDS   rounds to measure (15 by default)
//   QM_CAPTURE_APP      the program to measure, instead of this build's quillmere
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "x_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::bench;
using Clock = std::chrono::steady_clock;

void tap(Display* dpy, const std::vector<KeySym>& chord) {
  for (KeySym k : chord) XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, CurrentTime);
  for (auto it = chord.rbegin(); it != chord.rend(); ++it)
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, *it), False, CurrentTime);
  XFlush(dpy);
}

const std::vector<KeySym> kShortcut = {XK_Super_L, XK_Shift_L, XK_space};

// Milliseconds from the shortcut to the bar's first frame; the bar is hidden again after.
std::optional<double> press_to_paint(Display* dpy, pid_t pid) {
  auto t0 = Clock::now();
  tap(dpy, kShortcut);
  auto deadline = t0 + std::chrono::seconds(10);
  std::optional<double> ms;
  while (Clock::now() < deadline) {
    if (auto w = find_window(dpy, pid, "Command bar"); w && painted(dpy, *w)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  tap(dpy, {XK_Escape});
  while (Clock::now() < deadline && find_window(dpy, pid, "Command bar")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  return ms;
}

struct Vault {
  sqlite3* db = nullptr;
  explicit Vault(const fs::path& file) {
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  }
  ~Vault() { sqlite3_close(db); }
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  long long entries() {
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return n;
  }
};

// Milliseconds from Enter in the bar (holding one typed letter) to the new thought's row.
std::optional<double> enter_to_stored(Display* dpy, pid_t pid, Vault& vault) {
  tap(dpy, kShortcut);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::optional<Window> bar;
  while (Clock::now() < deadline && !(bar = find_window(dpy, pid, "Command bar"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!bar) return std::nullopt;
  // Xvfb has no window manager to hand the shown bar the keyboard.
  XSetInputFocus(dpy, *bar, RevertToParent, CurrentTime);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tap(dpy, {XK_x});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long long before = vault.entries();
  auto t0 = Clock::now();
  tap(dpy, {XK_Return});
  std::optional<double> ms;
  while (Clock::now() < deadline) {
    if (vault.entries() > before) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  tap(dpy, {XK_Escape});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return ms;
}

int rounds() {
  const char* r = std::getenv("QM_CAPTURE_ROUNDS");
  int n = r ? std::atoi(r) : 0;
  return n > 0 ? n : 15;
}

struct Work {
  fs::path dir = fs::temp_directory_path() / ("qm-capture-bench-" + std::to_string(getpid()));
  Work() { fs::create_directories(dir / "home"); }
  ~Work() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<std::string> env() const {
    return {"HOME=" + (dir / "home").string(), "QM_DATA_DIR=" + (dir / "data").string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_DATA_HOME=" + (dir / "share").string(),
            "XDG_CACHE_HOME=" + (dir / "cache").string()};
  }
};

// The program on a vault with one active context, its windows up and its page loaded.
std::optional<pid_t> start_program(Display* dpy, const Work& work, std::string& error) {
  Dispatcher setup(QM_DISPATCH_BINARY, work.dir / "data");
  if (!setup.call(R"({"id":1,"cmd":"context_create_and_switch","args":{"title":"Bench"}})")) {
    error = "qm-dispatch did not make the context";
    return std::nullopt;
  }
  setup.close();
  const char* app = std::getenv("QM_CAPTURE_APP");
  auto pid = spawn({app && *app ? app : QM_APP_BINARY}, work.env());
  if (!pid) {
    error = "cannot start quillmere";
    return std::nullopt;
  }
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!find_window(dpy, *pid, "Quillmere")) {
    if (Clock::now() > deadline) {
      error = "quillmere showed no window";
      stop(*pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(4));
  return pid;
}

Display* open_display(benchmark::State& state) {
  XSetErrorHandler(ignore_x_error);
  Display* dpy = XOpenDisplay(nullptr);
  int ev, err, major, minor;
  if (!dpy || !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    state.SkipWithError("needs an X display with the XTEST extension (run.sh)");
    if (dpy) XCloseDisplay(dpy);
    return nullptr;
  }
  return dpy;
}

// The display and the program started on it, or nothing (with the reason given to the state).
struct Started {
  Display* dpy = nullptr;
  std::optional<pid_t> ours;
};

Started start(benchmark::State& state, const Work& work) {
  Started s{open_display(state), std::nullopt};
  if (!s.dpy) return s;
  std::string error;
  s.ours = start_program(s.dpy, work, error);
  if (!s.ours) {
    state.SkipWithError(error.c_str());
    XCloseDisplay(s.dpy);
    s.dpy = nullptr;
  }
  return s;
}

void report(benchmark::State& state, const std::vector<double>& ours,
            const std::vector<double>& reference, const char* reference_name) {
  if (ours.empty() || reference.empty()) return;
  double o = median(ours), r = median(reference);
  state.counters["quillmere_ms"] = o;
  state.counters[reference_name] = r;
  state.counters["ratio"] = o / r;
}

void BM_ShortcutToCaptureBarPaint(benchmark::State& state) {
  Work work;
  auto [dpy, ours] = start(state, work);
  if (!dpy) return;
  // Only one program can hold the global shortcut: ours is measured first, then the reference.
  // The first press, which also realises the bar's window, is reported apart as `first`.
  std::vector<double> ours_ms, reference_ms;
  auto ours_first = press_to_paint(dpy, *ours);
  for (auto _ : state) {
    auto a = press_to_paint(dpy, *ours);
    if (!a) {
      state.SkipWithError("the bar painted nothing within 10 s");
      break;
    }
    ours_ms.push_back(*a);
    state.SetIterationTime(*a / 1000.0);
  }
  stop(*ours);
  if (auto reference = spawn_until_ready({QM_CAPTURE_REFERENCE_BINARY})) {
    pid_t pid = *reference->pid();
    auto reference_first = press_to_paint(dpy, pid);
    if (ours_first && reference_first) {
      state.counters["quillmere_first_ms"] = *ours_first;
      state.counters["reference_first_ms"] = *reference_first;
      state.counters["ratio_first"] = *ours_first / *reference_first;
    }
    for (size_t i = 0; i < ours_ms.size(); ++i) {
      if (auto b = press_to_paint(dpy, pid)) reference_ms.push_back(*b);
    }
    stop(pid);
  } else {
    state.SkipWithError("the reference did not start");
  }
  XCloseDisplay(dpy);
  report(state, ours_ms, reference_ms, "reference_ms");
}

void BM_EnterToThoughtStored(benchmark::State& state) {
  Work work;
  auto [dpy, ours] = start(state, work);
  if (!dpy) return;
  Vault vault(work.dir / "data" / "vault" / "kestrow.db");
  Dispatcher bare(QM_DISPATCH_BINARY, work.dir / "bare");
  std::string ctx =
      bare.call(R"({"id":1,"cmd":"context_create","args":{"input":{"title":"Bare"}}})")
          .value_or("");
  auto at = ctx.find("\"id\":\"");
  std::string id =
      at == std::string::npos ? "" : ctx.substr(at + 6, ctx.find('"', at + 6) - at - 6);
  std::vector<double> ours_ms, reference_ms;
  int n = 2;
  for (auto _ : state) {
    auto a = enter_to_stored(dpy, *ours, vault);
    auto t0 = Clock::now();
    auto reply = bare.call(R"({"id":)" + std::to_string(n++) +
                           R"(,"cmd":"entry_add","args":{"input":{"context_id":")" + id +
                           R"(","kind":"thought","body":"x"}}})");
    double b = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!a || !reply) {
      state.SkipWithError(!a ? "the thought was not stored within 10 s"
                             : "qm-dispatch did not answer");
      break;
    }
    ours_ms.push_back(*a);
    reference_ms.push_back(b);
    state.SetIterationTime(*a / 1000.0);
  }
  stop(*ours);
  bare.close();
  XCloseDisplay(dpy);
  report(state, ours_ms, reference_ms, "entry_add_ms");
}

}  // namespace

BENCHMARK(BM_ShortcutToCaptureBarPaint)
    ->Iterations(rounds())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnterToThoughtStored)
    ->Iterations(rounds())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
