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

// About the longest a worker waits for the others' items in a phase on a quiet machine. Past it
// the waiter sleeps: a spinning worker would keep a processor that one of the team's own workers,
// set aside by the system beside another program, could move to and finish its item on.
constexpr auto kSpinFor = std::chrono::microseconds(50);

// Waits until `word` no longer holds `seen`.
void await_change(const std::atomic<uint32_t>& word, uint32_t seen) {
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (word.load(std::memory_order_acquire) != seen) return;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  while (word.load(std::memory_order_acquire) == seen) word.wait(seen, std::memory_order_acquire);
}

constexpr uint64_t make_ticket(uint32_t serial, size_t items) {
  return uint64_t{serial} << 32 | uint64_t{items & 0xffff} << 16;
}
constexpr uint32_t serial_of(uint64_t ticket) {
  return static_cast<uint32_t>(ticket >> 32);
}
constexpr uint32_t items_of(uint64_t ticket) {
  return static_cast<uint32_t>(ticket >> 16) & 0xffff;
}
constexpr uint32_t next_of(uint64_t ticket) {
  return static_cast<uint32_t>(ticket) & 0xffff;
}

}  // namespace

WorkerTeam::WorkerTeam(size_t workers) : workers_(workers < 1 ? 1 : workers) {
  helpers_.reserve(workers_ - 1);
  for (size_t t = 1; t < workers_; ++t) helpers_.emplace_back([this, t] { helper(t); });
}

WorkerTeam::~WorkerTeam() {
  stop_.store(true, std::memory_order_relaxed);
  serial_.fetch_add(1, std::memory_order_release);
  serial_.notify_all();
  for (std::thread& h : helpers_) h.join();
}

void WorkerTeam::run(const Job& job) {
  job_ = job;
  open(0);
  take_items(0, true);
}

void WorkerTeam::helper(size_t worker) {
  take_items(worker, false);
}

void WorkerTeam::take_items(size_t worker, bool caller) {
  for (;;) {
    uint64_t ticket = ticket_.load(std::memory_order_acquire);
    const uint32_t items = items_of(ticket), next = next_of(ticket);
    if (next < items) {
      // The acquire pairs with the release that opened the phase: the job and its phase are seen.
      if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
        continue;
      const size_t phase = phase_;
      job_.item(job_.context, phase, next, worker);
      if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == items) open(phase + 1);
      continue;
    }
    if (caller && items == 0) return;
    if (!caller && stop_.load(std::memory_order_relaxed)) return;
    await_change(serial_, serial_of(ticket));
  }
}

// Only the worker that finished a phase's last item gets here (or the caller, before the first):
// nobody else writes the ticket until it is published.
void WorkerTeam::open(size_t phase) {
  const size_t items = job_.open(job_.context, phase);
  phase_ = phase;
  finished_.store(0, std::memory_order_relaxed);
  const uint32_t serial = serial_of(ticket_.load(std::memory_order_relaxed)) + 1;
  // The serial goes first: once a job's end is seen, the next job's serials cannot be overwritten
  // by an older one. A worker woken before the ticket follows waits for it.
  serial_.store(serial, std::memory_order_release);
  ticket_.store(make_ticket(serial, items), std::memory_order_release);
  serial_.notify_all();
}

}  // namespace qm::embed
