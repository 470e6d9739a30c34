// Daily totals cut from the intervals at the bounds the caller asks for.
#include <gtest/gtest.h>

#include <numeric>

#include "work_fixture.h"

namespace qm::test {
namespace {

class WorkTotalsTest : public WorkTest {
 protected:
  void SetUp() override {
    WorkTest::SetUp();
    if (HasFatalFailure()) return;
    // deep [50,150] across the bound 100; shallow [200,300] of another device ending exactly
    // at the bound 300; deep [300,350] starting at it; deep running since 380.
    exec(
        "INSERT INTO work_sessions(id, mode, state, started_at, ended_at, duration_ms, "
        "stop_reason, device_id) VALUES "
        "('a', 'deep', 'stopped', 50, 150, 100, 'stopped', 'device-1'), "
        "('b', 'shallow', 'stopped', 200, 300, 100, 'stopped', 'device-2'), "
        "('c', 'deep', 'stopped', 300, 350, 50, 'stopped', 'device-1')");
    exec(
        "INSERT INTO work_sessions(id, mode, state, started_at, heartbeat_at, device_id) VALUES "
        "('d', 'deep', 'running', 380, 380, 'device-1')");
    exec(
        "INSERT INTO work_intervals(session_id, started_at, ended_at) VALUES ('a', 50, 150), "
        "('b', 200, 300), ('c', 300, 350), ('d', 380, NULL)");
    set_clock(420);
  }

  std::string totals(const std::vector<int64_t>& bounds) {
    auto r = services::work_day_totals(store(), bounds);
    if (!r.ok()) return "error: " + r.error().message();
    std::string out;
    for (const auto& d : r.value()) {
      out += "[" + std::to_string(d.from) + "," + std::to_string(d.to) + ") " +
             std::to_string(d.deep_ms) + "/" + std::to_string(d.shallow_ms) + " ";
    }
    return out;
  }
};

TEST_F(WorkTotalsTest, IntervalsAreCutAtTheBounds) {
  const std::vector<std::pair<std::vector<int64_t>, const char*>> cases = {
      {{100, 200, 300, 400, 500}, "[100,200) 50/0 [200,300) 0/100 [300,400) 70/0 [400,500) 20/0 "},
      {{0, 100}, "[0,100) 50/0 "},
      {{0, 1000}, "[0,1000) 190/100 "},
      {{500, 600}, "[500,600) 0/0 "},
      {{-100, 0}, "[-100,0) 0/0 "},
  };
  for (const auto& [bounds, expected] : cases) {
    EXPECT_EQ(totals(bounds), expected);
  }
}

// A session another device left running (its program is not here to recover it) ends where
// recovery would end it: at its last heartbeat, within its interval and never after now. The
// stored rows stay as they are.
TEST_F(WorkTotalsTest, AnotherDevicesOpenIntervalEndsAtItsLastHeartbeat) {
  exec(
      "INSERT INTO work_sessions(id, mode, state, started_at, heartbeat_at, device_id) VALUES "
      "('x', 'shallow', 'running', 400, 410, 'device-2'), "
      "('y', 'shallow', 'running', 405, NULL, 'device-3'), "
      "('z', 'deep', 'running', 390, 380, 'device-4'), "
      "('w', 'shallow', 'running', 395, 5000, 'device-5')");
  exec(
      "INSERT INTO work_intervals(session_id, started_at, ended_at) VALUES ('x', 400, NULL), "
      "('y', 405, NULL), ('z', 390, NULL), ('w', 395, NULL)");
  // This device's d counts to now (420): 40 deep; x 10 shallow; y and z nothing; w, whose
  // heartbeat lies ahead of now, up to now: 25 shallow (20 of them after 400).
  EXPECT_EQ(totals({400, 1000, 100000}), "[400,1000) 20/30 [1000,100000) 0/0 ");
  EXPECT_EQ(totals({0, 1000}), "[0,1000) 190/135 ");
  set_clock(100000);
  EXPECT_EQ(totals({400, 1000, 100000}), "[400,1000) 600/610 [1000,100000) 99000/4000 ");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM work_intervals WHERE ended_at IS NULL"), 5);
}

TEST_F(WorkTotalsTest, BoundsAreChecked) {
  std::vector<int64_t> most(401);
  std::iota(most.begin(), most.end(), 0);
  auto r = services::work_day_totals(store(), most);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 400u);

  std::vector<int64_t> too_many(402);
  std::iota(too_many.begin(), too_many.end(), 0);
  const std::string refused =
      "error: invalid input: the bounds of the days must be increasing, at least two and at most "
      "401";
  const std::vector<std::vector<int64_t>> bad = {{},         {100},      too_many,
                                                 {100, 100}, {200, 100}, {0, 100, 50}};
  for (const auto& bounds : bad) {
    EXPECT_EQ(totals(bounds), refused) << bounds.size() << " bounds";
  }
}

}  // namespace
}  // namespace qm::test
