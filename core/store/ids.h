#pragma once
// The generator behind new_id: version-7 UUIDs with a 42-bit counter, so that ids made by one
// generator sort as text in the order they were made, within a millisecond and across a clock
// that steps back. new_id uses one process-wide instance; tests drive their own with a clock of
// their choosing.
#include <cstdint>
#include <mutex>
#include <string>

namespace qm::store {

class IdGenerator {
 public:
  // `clock_ns`: the clock's time since 1970 in nanoseconds (negative reads as 0).
  std::string next(int64_t clock_ns);

 private:
  std::mutex mutex_;
  int64_t last_ns_ = 0;     // last timestamp used
  int64_t reseed_ms_ = -1;  // millisecond of the last reseed
  uint64_t counter_ = 0;    // 42 bits
};

// Fills `out` with `n` bytes from the operating system's strong random source.
void random_bytes(void* out, size_t n);

}  // namespace qm::store
