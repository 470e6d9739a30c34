// Stopping a session left running by an unclean end, and the heartbeat that dates that stop.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "work_fixture.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// One case: play the steps, set the clock to now, recover, then compare describe() with stored.
// That text gives mode, state, stop reason ("-" for none), start..end, duration, heartbeat and the
// intervals. With no interval left it ends in a space.
struct RecoveryCase {
  const char* name;
  std::vector<WorkStep> steps;
  // Written over the session's heartbeat before recovering; "keep" leaves it.
  const char* heartbeat;
  int64_t now;
  // Whether recovery hands back a session; false also covers a paused one, which it leaves as it
  // is.
  bool recovered;
  const char* stored;
};

class WorkRecoveryTest : public WorkTest {};

TEST_F(WorkRecoveryTest, RecoveryStopsARunningSessionAtItsLastHeartbeat) {
  // The end is the heartbeat or the clock, whichever is earlier, but not before the open
  // interval's start. Heartbeat 30100 with clock 20000 ends at 20000, so d=19900; with clock 50 it
  // is held at 100, so d=0. A missing heartbeat counts as the start. An interval left without
  // length is dropped, as after the resume at 1000, where only [100,200] remains.
  const std::vector<RecoveryCase> cases = {
      {"ended before the first heartbeat",
       {{"deep", 100}},
       "keep",
       5000,
       true,
       "deep stopped recovered 100..100 d=0 hb=100 "},
      {"stopped at the last heartbeat",
       {{"deep", 100}},
       "30100",
       90000,
       true,
       "deep stopped recovered 100..30100 d=30000 hb=30100 [100,30100]"},
      {"resumed after the last heartbeat",
       {{"deep", 100}, {"pause", 200}, {"resume", 1000}},
       "keep",
       5000,
       true,
       "deep stopped recovered 100..1000 d=100 hb=1000 [100,200]"},
      {"clock moved back below the heartbeat",
       {{"deep", 100}},
       "30100",
       20000,
       true,
       "deep stopped recovered 100..20000 d=19900 hb=20000 [100,20000]"},
      {"clock moved back below the interval's start",
       {{"deep", 100}},
       "30100",
       50,
       true,
       "deep stopped recovered 100..100 d=0 hb=100 "},
      {"no heartbeat at all",
       {{"shallow", 100}},
       "NULL",
       9000,
       true,
       "shallow stopped recovered 100..100 d=0 hb=100 "},
      {"a paused session stays paused",
       {{"deep", 100}, {"pause", 400}},
       "keep",
       9000,
       false,
       "deep paused - 100..null d=300 hb=400 [100,400]"},
      {"nothing open",
       {{"deep", 100}, {"stop", 400}},
       "keep",
       9000,
       false,
       "deep stopped stopped 100..400 d=300 hb=400 [100,400]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Intervals refer to sessions by session_id, so they are deleted first. Each case then starts
    // with empty tables.
    exec("DELETE FROM work_intervals");
    exec("DELETE FROM work_sessions");
    run(c.steps);
    if (std::string(c.heartbeat) != "keep") {
      // Done after the steps because they write heartbeats themselves: a pause at 400 leaves
      // hb=400. The text goes in as SQL, so "NULL" becomes a real null.
      exec(std::string("UPDATE work_sessions SET heartbeat_at = ") + c.heartbeat);
    }
    set_clock(c.now);
    auto r = services::recover_work_session(store());
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Having nothing to recover is a success with an empty optional, not an error.
    EXPECT_EQ(r->has_value(), c.recovered);
    if (r->has_value()) {
      EXPECT_EQ((*r)->state, services::WorkState::Stopped);
      EXPECT_EQ((*r)->stop_reason, "recovered");
      EXPECT_EQ((*r)->running_since, std::nullopt);
    }
    EXPECT_EQ(describe(), c.stored);
  }
}

TEST_F(WorkRecoveryTest, RecoveryLeavesAnotherDevicesRunningSession) {
  // Inserted by hand to give the row another device's id. Its interval has no end, which
  // describe() shows as "[50,-]".
  exec(
      "INSERT INTO work_sessions(id, mode, state, started_at, heartbeat_at, device_id) VALUES "
      "('other', 'deep', 'running', 50, 50, 'device-2')");
  exec("INSERT INTO work_intervals(session_id, started_at) VALUES ('other', 50)");
  set_clock(9000);
  auto r = services::recover_work_session(store());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  // Stamping must pass over the other device's session too, so its heartbeat stays at 50.
  services::stamp_work_heartbeat(store(), 9000);
  EXPECT_EQ(describe("device-2"), "deep running - 50..null d=0 hb=50 [50,-]");
}

TEST_F(WorkRecoveryTest, RecoveryOnAClosingVaultFailsAndKeepsTheSession) {
  run({{"deep", 100}});
  // Set only after the session has started, since starting is itself refused while closing. It is
  // put back before the assertions, so a failing one cannot leave it set.
  store_->shared->closing = true;
  auto r = services::recover_work_session(store());
  store_->shared->closing = false;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "invalid input: Quillmere is closing and is not saving anything new");
  // The session is still running with its interval open, so a later recovery can still stop it.
  EXPECT_EQ(describe(), "deep running - 100..null d=0 hb=100 [100,-]");
}

TEST_F(WorkRecoveryTest, StampMovesOnlyARunningSessionsHeartbeatForward) {
  struct Case {
    const char* name;
    std::vector<WorkStep> steps;
    int64_t stamp;
    int64_t heartbeat;
  };
  // Stamping 300 over the 600 written by the resume is ignored, so the heartbeat cannot go
  // backwards. Paused and stopped sessions keep the time of their last step, 500 and 700.
  const std::vector<Case> cases = {
      {"running", {{"deep", 100}}, 30100, 30100},
      {"clock went back", {{"deep", 100}, {"pause", 500}, {"resume", 600}}, 300, 600},
      {"paused", {{"deep", 100}, {"pause", 500}}, 30100, 500},
      {"stopped", {{"deep", 100}, {"stop", 700}}, 30100, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM work_intervals");
    exec("DELETE FROM work_sessions");
    run(c.steps);
    services::stamp_work_heartbeat(store(), c.stamp);
    EXPECT_EQ(scalar("SELECT heartbeat_at FROM work_sessions"), c.heartbeat);
  }
}

TEST_F(WorkRecoveryTest, HeartbeatThreadStampsWithItsClockUntilDestroyed) {
  run({{"deep", 100}});
  // Atomic because the heartbeat thread reads it while the test writes it, and declared outside
  // the block so that it outlives the thread.
  std::atomic<int64_t> clock{5000};
  {
    services::WorkHeartbeat beat(store_, 5ms, [&clock] { return clock.load(); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls until the stamp shows up instead of trusting one fixed sleep; the deadline only keeps
    // a missing stamp from hanging the test.
    while (scalar("SELECT heartbeat_at FROM work_sessions") != 5000 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(scalar("SELECT heartbeat_at FROM work_sessions"), 5000);
  }
  // Once destroyed the thread is gone: a later clock is never stamped.
  clock = 9000;
  // Six times the 5 ms interval, enough for a thread that was still alive to stamp 9000.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(scalar("SELECT heartbeat_at FROM work_sessions"), 5000);
}

TEST_F(WorkRecoveryTest, HeartbeatWaitsOneIntervalBeforeTheFirstStampAndStopsPromptly) {
  run({{"deep", 100}});
  const auto begun = std::chrono::steady_clock::now();
  {
    // With an interval of one hour, finishing within 5 s shows that destruction wakes the waiting
    // thread. The short sleep would let a stamp made right at the start show; the heartbeat must
    // still be the 100 from the session's start.
    services::WorkHeartbeat beat(store_, 1h, [] { return int64_t{5000}; });
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  EXPECT_EQ(scalar("SELECT heartbeat_at FROM work_sessions"), 100);
}

}  // namespace
}  // namespace qm::test
