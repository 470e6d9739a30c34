#pragma once
// A team of worker threads that live across encodings: the calling thread is worker 0 and
// `size() - 1` helpers wait between jobs. Inside a job the workers meet at `sync()`. Waiting
// spins briefly before it sleeps, because the encoder's phases last tens to hundreds of
// microseconds and a sleep and wake-up costs about as much.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace qm::embed {

class WorkerTeam {
 public:
  using Job = void (*)(void* context, size_t worker);

  explicit WorkerTeam(size_t workers);
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  size_t size() const { return workers_; }
  // Runs job(context, t) on every worker t, worker 0 on the calling thread, and returns when all
  // have finished. One job at a time.
  void run(Job job, void* context);
  // Within a job: returns once every worker has reached it.
  void sync();

 private:
  void helper(size_t t);

  size_t workers_;
  // A job is announced by bumping `job_round_`; helpers that finished it bump `done_`.
  std::atomic<uint32_t> job_round_{0};
  std::atomic<uint32_t> done_{0};
  Job job_ = nullptr;
  void* context_ = nullptr;
  bool stop_ = false;
  // The barrier: the last worker to arrive resets `arrived_` and bumps `sync_round_`.
  std::atomic<uint32_t> arrived_{0};
  std::atomic<uint32_t> sync_round_{0};
  std::vector<std::thread> helpers_;
};

}  // namespace qm::embed
