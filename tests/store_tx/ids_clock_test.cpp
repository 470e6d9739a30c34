/*
 * Tests the ids, timestamps, digests and origin fields that the store writes. The id tests feed an
 * IdGenerator chosen clock readings in nanoseconds, since order must hold even when the clock
 * stands still or steps back; the process-wide new_id is checked for form and order only.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "store/ids.h"
#include "store/tx.h"

namespace qm::store {
namespace {

// Nanoseconds in a millisecond: next() takes nanoseconds, while ids carry milliseconds.
constexpr int64_t kMs = 1'000'000;

TEST(NewId, IsALowerCaseVersion7UuidCarryingTheClock) {
  static const std::regex kForm(
      "[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string id = new_id();
  EXPECT_TRUE(std::regex_match(id, kForm)) << id;

  IdGenerator g;
  const int64_t ms = 0x0123456789AB;
  // The 48-bit millisecond value fills the first twelve hex digits, which with the dash make 13
  // characters.
  std::string fixed = g.next(ms * kMs);
  EXPECT_EQ(fixed.substr(0, 13), "01234567-89ab");
  EXPECT_TRUE(std::regex_match(fixed, kForm)) << fixed;
  // The generator remembers its last millisecond and keeps it when the reading is lower.
  EXPECT_EQ(g.next(-5).substr(0, 13), "01234567-89ab") << "a clock before 1970 never goes back";
}

TEST(NewId, SortsInTheOrderMadeAcrossSameMillisecondAndClockSteppingBack) {
  IdGenerator g;
  const int64_t t0 = 1'700'000'000'000 * kMs;
  // Clock readings in nanoseconds: many within one millisecond, a step back of five seconds,
  // a slow crawl back up and then ahead.
  std::vector<int64_t> clock;
  for (int i = 0; i < 2000; ++i) clock.push_back(t0 + i);
  clock.push_back(t0 - 5000 * kMs);
  for (int i = 0; i < 50; ++i) clock.push_back(t0 - 5000 * kMs + i * kMs);
  clock.push_back(t0);
  clock.push_back(t0 + kMs / 2);
  clock.push_back(t0 + kMs);
  clock.push_back(t0 + 10 * kMs);

  std::string prev;
  for (size_t i = 0; i < clock.size(); ++i) {
    std::string id = g.next(clock[i]);
    // Plain string order suffices, because ids have a fixed length and lower-case digits. Being
    // strictly greater also rules out duplicates.
    ASSERT_GT(id, prev) << "call " << i;
    prev = id;
  }
  // Once the clock is ahead again the id carries the clock's millisecond.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(t0 / kMs + 20));
  std::string later = g.next(t0 + 20 * kMs);
  // Joins the digits on either side of the dash at index 8.
  EXPECT_EQ(later.substr(0, 8) + later.substr(9, 4), hex);
  EXPECT_GT(later, prev);
}

TEST(NewId, ProcessWideIdsAreUniqueAndOrdered) {
  std::string prev;
  for (int i = 0; i < 10000; ++i) {
    std::string id = new_id();
    ASSERT_GT(id, prev);
    prev = id;
  }
}

TEST(FileTimestamp, FormatsUtcSecondsDroppingMilliseconds) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "19700101-000000"},
      {999, "19700101-000000"},
      {1000, "19700101-000001"},
      {-1, "19691231-235959"},
      {951782400000, "20000229-000000"},
      {1709251199999, "20240229-235959"},
      {253402300799000, "99991231-235959"},
      {253402300800000, "100000101-000000"},
  };
  // Times before 1970 round down, so -1 ms is the last second of 1969, not 1970. The year is not
  // cut to four digits: one second past 9999 gives 10000.
  for (const Case& c : cases) EXPECT_EQ(file_timestamp(c.ms), c.text) << c.ms;
}

TEST(Digests, Sha256HexAndTitleBodyHash) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("hello"),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(title_body_hash("a", "b"),
            "7e18f737311b2dc3b2f269dd78396b0351f14fb66efa879f768cb23181883c78");
}

TEST(Origin, WritesKindThenIdentity) {
  json::Writer w;
  w.begin_object();
  write_origin_field(w, "origin", Actor{});
  write_origin_field(w, "actor", Actor{"model \"x\"", ActorKind::Assistant});
  w.end_object();
  EXPECT_EQ(
      w.str(),
      R"({"origin":{"kind":"user","identity":""},"actor":{"kind":"assistant","identity":"model \"x\""}})");
}

}  // namespace
}  // namespace qm::store
