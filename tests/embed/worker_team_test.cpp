// The worker team on jobs of several shapes, each run many times on one team: every item runs
// once, a phase's items only after all of the phase before (and its opening) are done, the
// openings alone, and each worker index on one thread at a time.
#include "embed/worker_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace qm::embed {
namespace {

struct Trace {
  std::vector<size_t> items;  // per phase
  // Per phase and item: how often it ran. Read after the job; written by whoever ran it.
  std::vector<std::vector<std::atomic<int>>> runs;
  std::atomic<int> finished_in_open_phase{0};
  std::atomic<int> opening{0};
  size_t opened = 0;                   // phases opened; written by each opening alone
  std::vector<std::atomic<int>> busy;  // per worker index: items running on it now
  std::atomic<int> faults{0};

  Trace(std::vector<size_t> shape, size_t workers)
      : items(std::move(shape)), runs(items.size()), busy(workers) {
    for (size_t p = 0; p < items.size(); ++p) runs[p] = std::vector<std::atomic<int>>(items[p]);
  }
};

size_t open_phase(void* context, size_t phase) {
  auto& t = *static_cast<Trace*>(context);
  if (t.opening.fetch_add(1) != 0) ++t.faults;
  // Every item of the phase before has finished by now.
  if (phase > 0 && t.finished_in_open_phase.load() != static_cast<int>(t.items[phase - 1]))
    ++t.faults;
  if (phase != t.opened) ++t.faults;
  ++t.opened;
  t.finished_in_open_phase.store(0);
  t.opening.fetch_sub(1);
  return phase < t.items.size() ? t.items[phase] : 0;
}

void run_item(void* context, size_t phase, size_t item, size_t worker) {
  auto& t = *static_cast<Trace*>(context);
  if (t.opening.load() != 0) ++t.faults;
  if (worker >= t.busy.size() || t.busy[worker].fetch_add(1) != 0) ++t.faults;
  if (phase + 1 != t.opened || item >= t.items[phase]) {
    ++t.faults;
  } else {
    t.runs[phase][item].fetch_add(1);
  }
  // Some work, so that several workers take part.
  volatile double x = 1;
  for (int i = 0; i < 200; ++i) x = x * 1.0000001;
  if (worker < t.busy.size()) t.busy[worker].fetch_sub(1);
  t.finished_in_open_phase.fetch_add(1);
}

TEST(WorkerTeam, RunsEveryItemOncePhaseAfterPhase) {
  struct Case {
    const char* name;
    std::vector<size_t> items;  // per phase
  };
  const Case cases[] = {
      {"no phase", {}},
      {"one item", {1}},
      {"fewer items than workers, then more", {2, 1, 40, 3}},
      {"the encoder's shape", {12, 8, 8, 8, 12, 8, 8, 8}},
      {"many short phases", std::vector<size_t>(200, 2)},
  };
  for (size_t workers : {1u, 2u, 4u, 7u}) {
    WorkerTeam team(workers);
    for (const Case& c : cases) {
      for (int round = 0; round < 10; ++round) {
        Trace t(c.items, workers);
        team.run({open_phase, run_item, &t});
        const std::string where = std::string(c.name) + ", " + std::to_string(workers) +
                                  " workers, round " + std::to_string(round);
        EXPECT_EQ(t.faults.load(), 0) << where;
        EXPECT_EQ(t.opened, c.items.size() + 1) << where;
        for (size_t p = 0; p < c.items.size(); ++p)
          for (size_t i = 0; i < c.items[p]; ++i)
            ASSERT_EQ(t.runs[p][i].load(), 1) << where << ", phase " << p << " item " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qm::embed
