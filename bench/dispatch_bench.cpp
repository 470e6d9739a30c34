// links: qm_base
// The dispatcher's round trip: one small command (`change_seq`) sent to qm-dispatch as a JSON
// line and its answer read back, beside a bare pipe echo (`cat`) driven the same way; and the
// same for a call that stops at its first argument, which is the dispatcher's own cost alone. Each
// iteration runs both, ours first; the counters give the medians and the means and their ratios
// (ours / reference). Goal: ratio at most 1.5.
//
// The "OneCpu" runs keep this program and both children on the processor it started on: every
// wake-up is then a switch on one processor, without the hop between processors (on a virtual
// machine an interrupt through the host) that otherwise dominates both figures and varies with
// the load of the machine, so what remains is each side's own work.
//
// qm-dispatch is looked for beside this program's build folder (../app/qm-dispatch) or at
// $QM_DISPATCH.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program whose standard input and output are pipes of ours.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  void send(const std::string& line) {
    std::string all = line + "\n";
    for (size_t done = 0; done < all.size();) {
      ssize_t n = ::write(to_, all.data() + done, all.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
  // The next line that begins with `prefix` (others, such as events, are passed over).
  std::string receive(std::string_view prefix) {
    for (;;) {
      size_t nl = pending_.find('\n');
      if (nl == std::string::npos) {
        char buf[65536];
        ssize_t n = ::read(from_, buf, sizeof buf);
        if (n <= 0) std::abort();
        pending_.append(buf, static_cast<size_t>(n));
        continue;
      }
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
  }

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

fs::path dispatch_program() {
  if (const char* env = std::getenv("QM_DISPATCH")) return env;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path() / "app" / "qm-dispatch";
}

double us_since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// The value below which `q` of the samples lie (0.5: the median).
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

double median(const std::vector<double>& v) {
  return quantile(v, 0.5);
}

// Keeps the calling thread, and the programs it starts, on the processor it runs on until the
// end of its scope.
class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof before_, &before_); }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  cpu_set_t before_;
};

// Ours and the echo take turns with `call` in every iteration.
void round_trips(benchmark::State& state, const std::string& call) {
  std::string tmpl = (fs::temp_directory_path() / "qm-dispatch-bench-XXXXXX").string();
  const fs::path data = ::mkdtemp(tmpl.data());
  {
    Child ours({dispatch_program().string(), "--data-dir", data.string(), "--memory-keychain"});
    Child echo({"cat"});
    // The first answer waits for the start-up.
    ours.send(call);
    ours.receive("{\"id\"");
    std::vector<double> o, r;
    for (auto _ : state) {
      auto t0 = Clock::now();
      ours.send(call);
      benchmark::DoNotOptimize(ours.receive("{\"id\""));
      const double a = us_since(t0);
      auto t1 = Clock::now();
      echo.send(call);
      benchmark::DoNotOptimize(echo.receive("{\"id\""));
      r.push_back(us_since(t1));
      o.push_back(a);
      state.SetIterationTime(a / 1e6);
    }
    double om = 0, rm = 0;
    for (double x : o) om += x;
    for (double x : r) rm += x;
    om /= static_cast<double>(o.size());
    rm /= static_cast<double>(r.size());
    state.counters["ours_us"] = om;
    state.counters["reference_us"] = rm;
    state.counters["ratio"] = rm > 0 ? om / rm : 0;
    state.counters["ours_p50_us"] = median(o);
    state.counters["reference_p50_us"] = median(r);
    state.counters["ratio_p50"] = median(r) > 0 ? median(o) / median(r) : 0;
    state.counters["ours_p95_us"] = quantile(o, 0.95);
    state.counters["reference_p95_us"] = quantile(r, 0.95);
  }
  std::error_code ec;
  fs::remove_all(data, ec);
}
void BM_DispatchRoundTrip(benchmark::State& state) {
  round_trips(state, R"({"id":1,"cmd":"change_seq"})");
}
BENCHMARK(BM_DispatchRoundTrip)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The dispatcher's own part of a call: the line read and parsed, the command found, its task
// started, its first argument read and the answer written, but no work of the command (the
// call lacks the argument, so the command answers the bridge's text without touching the
// vault; change_seq above adds a read of the vault to the same path).
void BM_DispatchOwnCost(benchmark::State& state) {
  round_trips(state, R"({"id":1,"cmd":"changes_since"})");
}
BENCHMARK(BM_DispatchOwnCost)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DispatchRoundTripOneCpu(benchmark::State& state) {
  OneCpu pinned;
  round_trips(state, R"({"id":1,"cmd":"change_seq"})");
}
BENCHMARK(BM_DispatchRoundTripOneCpu)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DispatchOwnCostOneCpu(benchmark::State& state) {
  OneCpu pinned;
  round_trips(state, R"({"id":1,"cmd":"changes_since"})");
}
BENCHMARK(BM_DispatchOwnCostOneCpu)
    ->Iterations(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
