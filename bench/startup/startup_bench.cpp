// Time from process start to the main window's first paint: the program (quillmere) against the
// least WebKitGTK program that shows the same page (startup_reference), launched in turn in one
// run on the same X display. Each round starts both once, in alternating order; the figures are
// the medians, and `ratio` is ours over the reference's.
//
// First paint is seen from outside, the same way for both: the process is spawned, its viewable
// top-level window titled "Quillmere" is found through _NET_WM_PID, and the window's pixels are
// read on every damage report until they are no longer all one colour (the empty window and the
// web view's blank background are uniform; the page's first frame is not).
//
// The idle figure: each program started in turn, left alone for a while after its first paint,
// then the memory of its whole process tree (the web and network processes with it): Pss and
// its anonymous part Pss_Anon (tree_memory.h), and the program's own threads.
//
// Needs an X display and a session bus: run it through run.sh beside this file.
//   QM_STARTUP_ROUNDS   rounds to measure (9 by default)
//   QM_STARTUP_MEMORY_ROUNDS  rounds of the idle figure (5 by default)
//   QM_STARTUP_IDLE_S   seconds of idleness before the memory is read (5 by default)
//   QM_STARTUP_FRAMES   a folder where each program's first painted frame is written (PPM)
//   QM_STARTUP_APP      the program to measure, instead of this build's quillmere
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tree_memory.h"
#include "x_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::bench;
using Clock = std::chrono::steady_clock;

struct XConnection {
  Display* dpy = XOpenDisplay(nullptr);
  int damage_event = 0, damage_error = 0;
  XConnection() {
    if (dpy) XDamageQueryExtension(dpy, &damage_event, &damage_error);
  }
  ~XConnection() {
    if (dpy) XCloseDisplay(dpy);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
};

struct Launch {
  std::string name;  // for the frame's file name
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value, added to this process's environment
};

// Milliseconds from the spawn to the first painted frame, or the reason there was none.
// `after_paint` (when given) runs with the program's pid once it has painted, before it is
// stopped.
std::optional<double> first_paint_ms(XConnection& x, Launch launch, std::string& error,
                                     const std::function<void(pid_t)>& after_paint = {}) {
  auto argv = c_strings(launch.argv);
  auto env_text = environment_with(launch.env);
  auto envp = c_strings(env_text);
  std::optional<fs::path> frame;
  if (const char* dir = std::getenv("QM_STARTUP_FRAMES"); dir && *dir) {
    frame = fs::path(dir) / (launch.name + ".ppm");
  }
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    error = "cannot start " + launch.argv[0];
    return std::nullopt;
  }
  auto deadline = t0 + std::chrono::seconds(60);
  auto exited = [&] {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
  };
  std::optional<Window> win;
  while (!(win = find_window(x.dpy, pid, "Quillmere"))) {
    if (exited()) {
      error = launch.name + " ended before it showed its window";
      return std::nullopt;
    }
    if (Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::optional<double> ms;
  if (win) {
    Damage damage = XDamageCreate(x.dpy, *win, XDamageReportNonEmpty);
    XSync(x.dpy, False);
    while (Clock::now() < deadline) {
      if (painted(x.dpy, *win, frame)) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        break;
      }
      // Until the next damage report, or a short while in case one is missed.
      pollfd p{ConnectionNumber(x.dpy), POLLIN, 0};
      if (!XPending(x.dpy)) poll(&p, 1, 5);
      while (XPending(x.dpy)) {
        XEvent ev;
        XNextEvent(x.dpy, &ev);
      }
      XDamageSubtract(x.dpy, damage, None, None);
    }
    XDamageDestroy(x.dpy, damage);
    XSync(x.dpy, False);
  }
  if (!ms) error = launch.name + " painted nothing within 60 s";
  if (ms && after_paint) after_paint(pid);
  stop(pid);
  return ms;
}

const char* app_binary() {
  const char* app = std::getenv("QM_STARTUP_APP");
  return app && *app ? app : QM_APP_BINARY;
}

// The program and the reference. One data folder for every run of the program: after the
// first, it opens an existing vault, as on a user's machine.
std::pair<Launch, Launch> launches(const fs::path& work) {
  fs::create_directories(work / "home");
  Launch ours{"quillmere",
              {app_binary()},
              {"HOME=" + (work / "home").string(), "QM_DATA_DIR=" + (work / "data").string(),
               "XDG_CONFIG_HOME=" + (work / "config").string(),
               "XDG_DATA_HOME=" + (work / "share").string(),
               "XDG_CACHE_HOME=" + (work / "cache").string()}};
  Launch reference{"reference", {QM_REFERENCE_BINARY, (work / "reference").string()}, {}};
  return {ours, reference};
}

void BM_MainWindowFirstPaint(benchmark::State& state) {
  XSetErrorHandler(ignore_x_error);
  XConnection x;
  if (!x.dpy || !x.damage_event) {
    state.SkipWithError("needs an X display with the DAMAGE extension (run.sh)");
    return;
  }
  fs::path work = fs::temp_directory_path() / ("qm-startup-" + std::to_string(getpid()));
  auto [ours, reference] = launches(work);
  std::string error;
  // Not counted: the program's first start creates its vault, and both warm the file cache.
  for (const Launch* l : {&ours, &reference}) {
    if (!first_paint_ms(x, *l, error)) {
      state.SkipWithError(error.c_str());
      fs::remove_all(work);
      return;
    }
  }
  std::vector<double> ours_ms, reference_ms;
  bool ours_first = true;
  for (auto _ : state) {
    std::optional<double> a, b;
    if (ours_first) {
      a = first_paint_ms(x, ours, error);
      if (a) b = first_paint_ms(x, reference, error);
    } else {
      b = first_paint_ms(x, reference, error);
      if (b) a = first_paint_ms(x, ours, error);
    }
    ours_first = !ours_first;
    if (!a || !b) {
      state.SkipWithError(error.c_str());
      break;
    }
    ours_ms.push_back(*a);
    reference_ms.push_back(*b);
    state.SetIterationTime(*a / 1000.0);
  }
  fs::remove_all(work);
  if (ours_ms.empty()) return;
  double o = median(ours_ms), r = median(reference_ms);
  state.counters["quillmere_ms"] = o;
  state.counters["reference_ms"] = r;
  state.counters["ratio"] = o / r;
}

int env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

int rounds() {
  return env_number("QM_STARTUP_ROUNDS", 9);
}

void BM_IdleMemory(benchmark::State& state) {
  XSetErrorHandler(ignore_x_error);
  XConnection x;
  if (!x.dpy || !x.damage_event) {
    state.SkipWithError("needs an X display with the DAMAGE extension (run.sh)");
    return;
  }
  fs::path work = fs::temp_directory_path() / ("qm-idle-" + std::to_string(getpid()));
  auto [ours, reference] = launches(work);
  const auto idle = std::chrono::seconds(env_number("QM_STARTUP_IDLE_S", 5));
  std::string error;
  // Not counted: the program's first start creates its vault.
  if (!first_paint_ms(x, ours, error)) {
    state.SkipWithError(error.c_str());
    fs::remove_all(work);
    return;
  }
  struct Figures {
    std::vector<double> pss, anon, threads;
  } a, b;
  auto measure = [&](const Launch& l, Figures& f) {
    std::optional<TreeMemory> m;
    auto ms = first_paint_ms(x, l, error, [&](pid_t pid) {
      std::this_thread::sleep_for(idle);
      m = tree_memory(pid);
    });
    if (!ms) return false;
    if (!m) {
      error = l.name + ": its memory could not be read";
      return false;
    }
    f.pss.push_back(m->pss_mb);
    f.anon.push_back(m->pss_anon_mb);
    f.threads.push_back(m->threads);
    return true;
  };
  bool ours_first = true;
  for (auto _ : state) {
    bool ok = ours_first ? measure(ours, a) && measure(reference, b)
                         : measure(reference, b) && measure(ours, a);
    ours_first = !ours_first;
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  fs::remove_all(work);
  if (a.pss.empty() || a.pss.size() != b.pss.size()) return;
  state.counters["quillmere_pss_mb"] = median(a.pss);
  state.counters["reference_pss_mb"] = median(b.pss);
  state.counters["ratio_pss"] = median(a.pss) / median(b.pss);
  state.counters["quillmere_pss_anon_mb"] = median(a.anon);
  state.counters["reference_pss_anon_mb"] = median(b.anon);
  state.counters["ratio_pss_anon"] = median(a.anon) / median(b.anon);
  state.counters["quillmere_threads"] = median(a.threads);
  state.counters["reference_threads"] = median(b.threads);
}

}  // namespace

BENCHMARK(BM_MainWindowFirstPaint)
    ->Iterations(rounds())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMemory)
    ->Iterations(env_number("QM_STARTUP_MEMORY_ROUNDS", 5))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
