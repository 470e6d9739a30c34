#pragma once
// What the benchmark programs share: a temporary folder, a millisecond clock and the counters
// that set our figure beside its reference from the same iterations.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace qm::bench {

using Clock = std::chrono::steady_clock;

// A new folder under the system's temporary folder, named from `prefix`.
inline std::filesystem::path temp_folder(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Per-iteration times of both sides and their ratio (ours / reference).
inline void report(benchmark::State& state, double ours_ms, double reference_ms) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_ms / n;
  state.counters["reference_ms"] = reference_ms / n;
  state.counters["ratio"] = reference_ms > 0 ? ours_ms / reference_ms : 0;
}

}  // namespace qm::bench
