#include "store/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "store/tx.h"

namespace qm::store {

namespace {

constexpr uint64_t kCounterMax = (uint64_t{1} << 42) - 1;
constexpr int64_t kNsPerMs = 1'000'000;

uint64_t random_u64() {
  uint64_t v = 0;
  random_bytes(&v, sizeof v);
  return v;
}

// The 42nd bit starts at 0 so that the counter can grow within the millisecond.
uint64_t fresh_counter() {
  return random_u64() & ((uint64_t{1} << 41) - 1);
}

}  // namespace

void random_bytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a strong source no id can be trusted to be unique.
      std::abort();
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

std::string IdGenerator::next(int64_t clock_ns) {
  if (clock_ns < 0) clock_ns = 0;
  int64_t ts_ns;
  uint64_t counter;
  {
    std::lock_guard lock(mutex_);
    int64_t clock_ms = clock_ns / kNsPerMs;
    if (clock_ms > reseed_ms_) {
      last_ns_ = clock_ns;
      counter_ = fresh_counter();
      reseed_ms_ = clock_ms;
    } else {
      if (clock_ns > last_ns_) last_ns_ = clock_ns;
      if (++counter_ > kCounterMax) {
        last_ns_ += kNsPerMs;
        counter_ = fresh_counter();
        // The reseed belongs to the advanced millisecond: a clock that only catches up with it
        // must keep counting rather than reseed below the ids already made.
        reseed_ms_ = last_ns_ / kNsPerMs;
      }
    }
    ts_ns = last_ns_;
    counter = counter_;
  }

  uint64_t ms = static_cast<uint64_t>(ts_ns / kNsPerMs) & ((uint64_t{1} << 48) - 1);
  uint32_t rand32 = 0;
  random_bytes(&rand32, sizeof rand32);

  unsigned char b[16];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (40 - 8 * i));
  b[6] = static_cast<unsigned char>(0x70 | ((counter >> 38) & 0x0F));
  b[7] = static_cast<unsigned char>((counter >> 30) & 0xFF);
  b[8] = static_cast<unsigned char>(0x80 | ((counter >> 24) & 0x3F));
  b[9] = static_cast<unsigned char>((counter >> 16) & 0xFF);
  b[10] = static_cast<unsigned char>((counter >> 8) & 0xFF);
  b[11] = static_cast<unsigned char>(counter & 0xFF);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<unsigned char>(rand32 >> (24 - 8 * i));

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string new_id() {
  static IdGenerator generator;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return generator.next(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace qm::store
