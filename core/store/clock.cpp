/*
 * Reads the time in milliseconds since 1970, real or overridden for a store, and formats such a
 * time as UTC text.
 */
#include <chrono>
#include <cstdio>

#include "store/tx.h"

namespace qm::store {

int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// An override of 0 counts as none, so the epoch itself cannot be set as a store's time.
int64_t store_now(const Store& store) {
  int64_t o = store.shared ? store.shared->clock_override.load(std::memory_order_seq_cst) : 0;
  return o != 0 ? o : now_ms();
}

namespace {

// Rounds down where plain division rounds towards zero, so that -1 ms falls in second -1 of day -1
// and reads 19691231-235959.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string file_timestamp(int64_t ms) {
  int64_t days = floor_div(ms, 86'400'000);
  int64_t sec_of_day = floor_div(ms, 1000) - days * 86'400;
  // Civil date from a day count (proleptic Gregorian), after Howard Hinnant's days_to_civil.
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // The year computed above starts in March, so January and February belong to the next one: ms 0
  // gives y 1969 and m 1, hence 19700101-000000.
  if (m <= 2) ++y;

  char buf[160];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld-%02lld%02lld%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(sec_of_day / 3600),
                static_cast<long long>(sec_of_day / 60 % 60),
                static_cast<long long>(sec_of_day % 60));
  return buf;
}

}  // namespace qm::store
