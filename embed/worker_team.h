#pragma once
// A team of worker threads that live across encodings: the calling thread is worker 0 and
// `size() - 1` helpers wait between jobs. A job is a run of phases, each a number of items that
// the workers take as they come free; a phase opens once every item of the one before has
// finished. No worker waits for another that holds no item: a helper the system has not run yet,
// or has set aside, leaves the items to the rest, and the caller alone can do the whole job.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace qm::embed {

class WorkerTeam {
 public:
  struct Job {
    // Runs alone, on the worker that finished the phase before (the caller for phase 0), and
    // answers how many items phase `phase` has, at most 65535; none ends the job.
    size_t (*open)(void* context, size_t phase);
    // Item `item` of phase `phase`, on worker `worker`.
    void (*item)(void* context, size_t phase, size_t item, size_t worker);
    void* context;
  };

  explicit WorkerTeam(size_t workers);
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  size_t size() const { return workers_; }
  // Runs the job on the calling thread and whichever helpers come, and returns when its last phase
  // has finished. One job at a time.
  void run(const Job& job);

 private:
  void helper(size_t worker);
  // Takes items until the job ends (the caller) or the team stops (a helper).
  void take_items(size_t worker, bool caller);
  void open(size_t phase);

  size_t workers_;
  Job job_{};
  size_t phase_ = 0;  // the open phase of job_
  // The open phase: its serial number (counting every phase the team opened) in the high 32 bits,
  // its item count in the next 16 and the next item to take in the low 16. Items are taken by
  // raising the last field while it is below the count; the serial keeps a worker that read an
  // earlier phase from taking from this one. A count of 0 marks the end of a job.
  std::atomic<uint64_t> ticket_{0};
  std::atomic<uint32_t> finished_{0};  // items of the open phase finished
  std::atomic<uint32_t> serial_{0};    // the ticket's serial, for waiting on
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace qm::embed
