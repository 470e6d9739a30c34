#pragma once
// The console reporter of the benchmarks, keeping each benchmark's time per iteration so that
// the program can close its output with our figure beside its reference and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qm::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
  }
  void ratio(const char* what, const std::string& ours, const std::string& bare,
             const char* reference = "bare SQL") const {
    auto a = ms_.find(ours);
    auto b = ms_.find(bare);
    if (a == ms_.end() || b == ms_.end() || b->second <= 0) return;
    std::printf("%s: ours %.3f ms, %s %.3f ms, ratio %.2f\n", what, a->second, reference, b->second,
                a->second / b->second);
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace qm::bench
