#include "embed/worker_team.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qm::embed {

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Longer than the usual imbalance between workers in one phase (a sleeping worker wakes tens of
// microseconds after it is called, late for every later phase too), short enough that an idle
// team soon stops taking processor time from others.
constexpr auto kSpinFor = std::chrono::microseconds(500);

// Waits until `word` no longer holds `seen`.
void await_change(const std::atomic<uint32_t>& word, uint32_t seen) {
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (word.load(std::memory_order_acquire) != seen) return;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  while (word.load(std::memory_order_acquire) == seen) word.wait(seen, std::memory_order_acquire);
}

}  // namespace

WorkerTeam::WorkerTeam(size_t workers) : workers_(workers < 1 ? 1 : workers) {
  helpers_.reserve(workers_ - 1);
  for (size_t t = 1; t < workers_; ++t) helpers_.emplace_back([this, t] { helper(t); });
}

WorkerTeam::~WorkerTeam() {
  stop_ = true;
  job_round_.fetch_add(1, std::memory_order_release);
  job_round_.notify_all();
  for (std::thread& h : helpers_) h.join();
}

void WorkerTeam::run(Job job, void* context) {
  job_ = job;
  context_ = context;
  done_.store(0, std::memory_order_relaxed);
  // The release publishes the job and the reset count to the helpers that see the new round.
  job_round_.fetch_add(1, std::memory_order_release);
  job_round_.notify_all();
  job(context, 0);
  const uint32_t helpers = static_cast<uint32_t>(workers_ - 1);
  for (uint32_t seen = done_.load(std::memory_order_acquire); seen != helpers;
       seen = done_.load(std::memory_order_acquire))
    await_change(done_, seen);
}

void WorkerTeam::helper(size_t t) {
  uint32_t round = 0;
  for (;;) {
    await_change(job_round_, round);
    round = job_round_.load(std::memory_order_acquire);
    if (stop_) return;
    job_(context_, t);
    done_.fetch_add(1, std::memory_order_acq_rel);
    done_.notify_one();
  }
}

void WorkerTeam::sync() {
  if (workers_ == 1) return;
  const uint32_t round = sync_round_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == workers_) {
    // Reset before the release: a worker sees the new round only with the count at zero.
    arrived_.store(0, std::memory_order_relaxed);
    sync_round_.fetch_add(1, std::memory_order_release);
    sync_round_.notify_all();
    return;
  }
  await_change(sync_round_, round);
}

}  // namespace qm::embed
