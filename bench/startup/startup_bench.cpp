// Time from process start to the main window's first paint: the program (quillmere) against the
// least WebKitGTK program that shows the same page (startup_reference), launched in turn in one
// run on the same X display. Each round starts each once, in turns of order; the figures are
// the medians, and `ratio` is ours over the reference's.
//
// The reference shows the same page when it answers the page's commands as the program does:
// before the rounds it runs once with its commands passed to qm-dispatch on the program's data
// folder, recording the replies, and from then on serves them from memory, with no vault and no
// work behind them. It keeps the program's two windows, the capture bar's hidden one with its
// page loaded, in the same web process. Measured beside it, with their own ratios: the same with
// the main window alone (`one_window`), and the reference of old (`refusing`), one window that
// refuses every command, whose page then draws its error states and holds no contexts. That
// each draws the program's page is checked on the idle frames: `frame_differs<suffix>_pct` is
// the share of the main window's pixels where a reference's frame differs from the program's.
//
// The idle figure: each program started in turn, left alone for a while after its first paint,
// then the memory of its whole process tree (the web and network processes with it): Pss and
// its anonymous part Pss_Anon (tree_memory.h), and the program's own threads and libraries.
//
// Needs an X display and a session bus: run it through run.sh beside this file.
//   QM_STARTUP_ROUNDS   rounds to measure (9 by default)
//   QM_STARTUP_MEMORY_ROUNDS  rounds of the idle figure (5 by default)
//   QM_STARTUP_IDLE_S   seconds of idleness before the memory is read (5 by default)
//   QM_STARTUP_FRAMES   a folder where each program's first painted frame, and its frame when
//                       idle, are written (PPM)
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
// `after_paint` (when given) runs with the program's pid and window once it has painted, before
// it is stopped.
std::optional<double> first_paint_ms(XConnection& x, Launch launch, std::string& error,
                                     const std::function<void(pid_t, Window)>& after_paint = {}) {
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
  if (ms && after_paint) after_paint(pid, *win);
  stop(pid);
  return ms;
}

const char* app_binary() {
  const char* app = std::getenv("QM_STARTUP_APP");
  return app && *app ? app : QM_APP_BINARY;
}

// The program and the references, in the order of `kSuffix`. One data folder for every run of
// the program: after the first, it opens an existing vault, as on a user's machine.
constexpr int kPrograms = 4;
const char* const kSuffix[kPrograms] = {"", "", "_one_window", "_refusing"};

struct Launches {
  Launch programs[kPrograms];  // ours, then the references
  Launch recording;  // the reference passing its commands to qm-dispatch, replies to `replies`
  fs::path replies;
};

Launches launches(const fs::path& work) {
  fs::create_directories(work / "home");
  const fs::path replies = work / "replies.txt";
  const std::string reference = QM_REFERENCE_BINARY;
  return {{{"quillmere",
            {app_binary()},
            {"HOME=" + (work / "home").string(), "QM_DATA_DIR=" + (work / "data").string(),
             "XDG_CONFIG_HOME=" + (work / "config").string(),
             "XDG_DATA_HOME=" + (work / "share").string(),
             "XDG_CACHE_HOME=" + (work / "cache").string()}},
           {"reference",
            {reference, (work / "reference").string(), "--replies", replies.string(), "--bar"},
            {}},
           {"one_window",
            {reference, (work / "one_window").string(), "--replies", replies.string()},
            {}},
           {"refusing", {reference, (work / "refusing").string()}, {}}},
          {"recording",
           {reference, (work / "recording").string(), "--record", replies.string(),
            QM_DISPATCH_BINARY, (work / "data").string(), "--bar"},
           {}},
          replies};
}

// Not counted: the program's first start creates its vault and warms the file cache; then the
// reference records the replies to its pages' commands on that vault, given time to make them
// all.
bool prepare(XConnection& x, const Launches& l, std::string& error) {
  if (!first_paint_ms(x, l.programs[0], error)) return false;
  auto recorded = first_paint_ms(x, l.recording, error, [](pid_t, Window) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
  });
  if (!recorded) return false;
  if (!fs::exists(l.replies) || fs::file_size(l.replies) == 0) {
    error = "the reference recorded no replies";
    return false;
  }
  for (int i = 1; i < kPrograms; ++i) {
    if (!first_paint_ms(x, l.programs[i], error)) return false;
  }
  return true;
}

// One round's order: each program first in turn.
std::vector<int> round_order(int round) {
  std::vector<int> order;
  for (int i = 0; i < kPrograms; ++i) order.push_back((round + i) % kPrograms);
  return order;
}

void BM_MainWindowFirstPaint(benchmark::State& state) {
  XSetErrorHandler(ignore_x_error);
  XConnection x;
  if (!x.dpy || !x.damage_event) {
    state.SkipWithError("needs an X display with the DAMAGE extension (run.sh)");
    return;
  }
  fs::path work = fs::temp_directory_path() / ("qm-startup-" + std::to_string(getpid()));
  auto l = launches(work);
  std::string error;
  if (!prepare(x, l, error)) {
    state.SkipWithError(error.c_str());
    fs::remove_all(work);
    return;
  }
  std::vector<double> ms[kPrograms];
  int round = 0;
  for (auto _ : state) {
    double ours_ms = 0;
    for (int i : round_order(round++)) {
      auto t = first_paint_ms(x, l.programs[i], error);
      if (!t) break;
      ms[i].push_back(*t);
      if (i == 0) ours_ms = *t;
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(ours_ms / 1000.0);
  }
  fs::remove_all(work);
  for (const auto& m : ms) {
    if (m.empty() || m.size() != ms[0].size()) return;
  }
  const double o = median(ms[0]);
  state.counters["quillmere_ms"] = o;
  for (int i = 1; i < kPrograms; ++i) {
    const std::string s = kSuffix[i];
    state.counters["reference" + s + "_ms"] = median(ms[i]);
    state.counters["ratio" + s] = o / median(ms[i]);
  }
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
  auto l = launches(work);
  const auto idle = std::chrono::seconds(env_number("QM_STARTUP_IDLE_S", 5));
  std::string error;
  if (!prepare(x, l, error)) {
    state.SkipWithError(error.c_str());
    fs::remove_all(work);
    return;
  }
  std::optional<fs::path> frames;
  if (const char* dir = std::getenv("QM_STARTUP_FRAMES"); dir && *dir) frames = dir;
  struct Figures {
    std::vector<double> pss, anon, threads, libraries;
    std::optional<Frame> frame;  // the last round's, when idle
  } f[kPrograms];
  auto measure = [&](int i) {
    std::optional<TreeMemory> m;
    auto ms = first_paint_ms(x, l.programs[i], error, [&](pid_t pid, Window win) {
      std::this_thread::sleep_for(idle);
      m = tree_memory(pid);
      f[i].frame = grab(x.dpy, win);
    });
    if (!ms) return false;
    if (!m) {
      error = l.programs[i].name + ": its memory could not be read";
      return false;
    }
    f[i].pss.push_back(m->pss_mb);
    f[i].anon.push_back(m->pss_anon_mb);
    f[i].threads.push_back(m->threads);
    f[i].libraries.push_back(m->libraries);
    return true;
  };
  int round = 0;
  for (auto _ : state) {
    bool ok = true;
    for (int i : round_order(round++)) ok = ok && measure(i);
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  fs::remove_all(work);
  for (const auto& figures : f) {
    if (figures.pss.empty() || figures.pss.size() != f[0].pss.size()) return;
  }
  for (int i = 1; i < kPrograms; ++i) {
    const std::string s = kSuffix[i];
    state.counters["reference_pss" + s + "_mb"] = median(f[i].pss);
    state.counters["ratio_pss" + s] = median(f[0].pss) / median(f[i].pss);
    state.counters["reference_pss_anon" + s + "_mb"] = median(f[i].anon);
    state.counters["ratio_pss_anon" + s] = median(f[0].anon) / median(f[i].anon);
    state.counters["reference_threads" + s] = median(f[i].threads);
    state.counters["reference_libraries" + s] = median(f[i].libraries);
    if (f[0].frame && f[i].frame) {
      state.counters["frame_differs" + s + "_pct"] =
          100.0 * differing_share(*f[0].frame, *f[i].frame);
    }
  }
  state.counters["quillmere_pss_mb"] = median(f[0].pss);
  state.counters["quillmere_pss_anon_mb"] = median(f[0].anon);
  state.counters["quillmere_threads"] = median(f[0].threads);
  state.counters["quillmere_libraries"] = median(f[0].libraries);
  state.counters["ratio_threads"] = median(f[0].threads) / median(f[1].threads);
  state.counters["ratio_libraries"] = median(f[0].libraries) / median(f[1].libraries);
  if (frames) {
    for (int i = 0; i < kPrograms; ++i) {
      if (f[i].frame) write_ppm(*f[i].frame, *frames / (l.programs[i].name + "-idle.ppm"));
    }
  }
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
