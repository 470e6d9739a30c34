// Starting, pausing, resuming and stopping work: what each sequence of operations leaves stored.
#include <gtest/gtest.h>

#include "work_fixture.h"

namespace qm::test {
namespace {

// `stored` is matched character for character against describe(), so spaces count: a session
// without intervals still ends in the space that follows its heartbeat, as in the case paused at
// 100.
struct TransitionCase {
  const char* name;
  std::vector<WorkStep> steps;
  const char* stored;
};

class WorkSessionsTest : public WorkTest {};

// The duration counts closed intervals only, so a session that is still running shows d=0 until
// its first pause. With a pause at 300, a resume at 500 and a stop at 800, the result is 200 + 300
// = 500; the second pause at 350 adds nothing. When the clock goes back, the stored times do not:
// a resume at 300 after an end at 400 opens its interval at 400.
TEST_F(WorkSessionsTest, OperationsLeaveTheExpectedSessionsAndIntervals) {
  const std::vector<TransitionCase> cases = {
      {"start", {{"deep", 100}}, "deep running - 100..null d=0 hb=100 [100,-]"},
      {"same mode while running does nothing",
       {{"deep", 100}, {"deep", 200}, {"resume", 250}},
       "deep running - 100..null d=0 hb=100 [100,-]"},
      {"pause, resume, stop",
       {{"deep", 100}, {"pause", 300}, {"pause", 350}, {"resume", 500}, {"stop", 800}},
       "deep stopped stopped 100..800 d=500 hb=800 [100,300][500,800]"},
      {"pause in the same millisecond as the start",
       {{"deep", 100}, {"pause", 100}},
       "deep paused - 100..null d=0 hb=100 "},
      {"clock back before the interval: pause drops it, resume starts no earlier",
       {{"deep", 1000}, {"pause", 900}, {"resume", 950}},
       "deep running - 1000..null d=0 hb=1000 [1000,-]"},
      {"resume after a clock that went back starts at the last end",
       {{"deep", 100}, {"pause", 400}, {"resume", 300}},
       "deep running - 100..null d=300 hb=400 [100,400][400,-]"},
      {"same mode while paused resumes",
       {{"shallow", 100}, {"pause", 200}, {"shallow", 300}},
       "shallow running - 100..null d=100 hb=300 [100,200][300,-]"},
      {"other mode while running: the sessions touch",
       {{"deep", 100}, {"shallow", 400}},
       "deep stopped switched 100..400 d=300 hb=400 [100,400]; "
       "shallow running - 400..null d=0 hb=400 [400,-]"},
      {"other mode while paused, clock behind the last end",
       {{"deep", 100}, {"pause", 300}, {"shallow", 250}},
       "deep stopped switched 100..300 d=200 hb=300 [100,300]; "
       "shallow running - 300..null d=0 hb=300 [300,-]"},
      {"stop while paused keeps the duration and ends at the latest moment",
       {{"deep", 100}, {"pause", 300}, {"stop", 200}},
       "deep stopped stopped 100..300 d=200 hb=300 [100,300]"},
      {"a new session never starts before the device's last interval",
       {{"deep", 100}, {"stop", 200}, {"deep", 150}},
       "deep stopped stopped 100..200 d=100 hb=200 [100,200]; "
       "deep running - 200..null d=0 hb=200 [200,-]"},
      {"nothing open: pause, resume and stop do nothing",
       {{"pause", 100}, {"resume", 200}, {"stop", 300}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one vault, so both tables are emptied before each. A leftover interval would
    // show up in describe() and could also push the next start forward, since a session never
    // starts before the device's last interval.
    exec("DELETE FROM work_intervals");
    exec("DELETE FROM work_sessions");
    run(c.steps);
    EXPECT_EQ(describe(), c.stored);
  }
}

TEST_F(WorkSessionsTest, StatusShowsTheOpenSessionAndTheLatestStopped) {
  // The switch comes from a paused session whose interval ended at 150, before 200, so the new
  // session keeps the requested start and running_since is exactly 200.
  run({{"deep", 100}, {"pause", 150}, {"shallow", 200}});
  auto status = services::read_work_status(store());
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(status->current.has_value());
  EXPECT_EQ(status->current->mode, services::WorkMode::Shallow);
  EXPECT_EQ(status->current->state, services::WorkState::Running);
  EXPECT_EQ(status->current->running_since, 200);
  ASSERT_TRUE(status->last.has_value());
  EXPECT_EQ(status->last->stop_reason, "switched");
  EXPECT_EQ(status->last->running_since, std::nullopt);
}

TEST_F(WorkSessionsTest, LastBreaksEqualEndsByTheLaterStart) {
  // Rows a and b both end at 500, and b wins by its start at 20. Row c starts later but ends at
  // 400, so the end is compared first. Row d ends last of all at 900 but belongs to device-2 and
  // must not be picked.
  exec(
      "INSERT INTO work_sessions(id, mode, state, started_at, ended_at, stop_reason, device_id) "
      "VALUES ('a', 'deep', 'stopped', 10, 500, 'stopped', 'device-1'), "
      "('b', 'deep', 'stopped', 20, 500, 'stopped', 'device-1'), "
      "('c', 'deep', 'stopped', 30, 400, 'stopped', 'device-1'), "
      "('d', 'deep', 'stopped', 40, 900, 'stopped', 'device-2')");
  auto status = services::read_work_status(store());
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(status->last.has_value());
  EXPECT_EQ(status->last->id, "b");
  EXPECT_FALSE(status->current.has_value());
}

TEST_F(WorkSessionsTest, AnotherDevicesSessionIsNeverTouched) {
  exec(
      "INSERT INTO work_sessions(id, mode, state, started_at, heartbeat_at, device_id) VALUES "
      "('other', 'deep', 'running', 50, 50, 'device-2')");
  exec("INSERT INTO work_intervals(session_id, started_at) VALUES ('other', 50)");
  // The first pause and stop find nothing open on device-1 and must still succeed, because run()
  // asserts each result. The start at 300 must then open a session without switching the one of
  // device-2.
  run({{"pause", 100}, {"stop", 200}, {"shallow", 300}, {"stop", 400}});
  EXPECT_EQ(describe("device-2"), "deep running - 50..null d=0 hb=50 [50,-]");
  EXPECT_EQ(describe(), "shallow stopped stopped 300..400 d=100 hb=400 [300,400]");
}

TEST_F(WorkSessionsTest, ClosingVaultRefusesEveryOperationAndWritesNothing) {
  run({{"deep", 100}});
  store_->shared->closing = true;
  // The four operations run while this list is built, so the closing flag has to be set before it;
  // the loop only inspects the results. Resuming a session that already runs would change nothing,
  // yet it is refused too.
  const std::vector<std::pair<const char*, CoreResult<services::WorkStatus>>> results = {
      {"start", services::start_work(store(), services::WorkMode::Shallow, 200)},
      {"pause", services::pause_work(store(), 200)},
      {"resume", services::resume_work(store(), 200)},
      {"stop", services::stop_work(store(), 200)},
  };
  for (const auto& [name, r] : results) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "invalid input: Quillmere is closing and is not saving anything new");
  }
  store_->shared->closing = false;
  EXPECT_EQ(describe(), "deep running - 100..null d=0 hb=100 [100,-]");
}

TEST_F(WorkSessionsTest, WritesRecordNoChange) {
  // Counted before the first step, so entries already in the log do not matter. The steps cover a
  // start, a pause, a resume, a switch and a stop.
  const int64_t before = scalar("SELECT COUNT(*) FROM change_log");
  run({{"deep", 100}, {"pause", 200}, {"resume", 300}, {"shallow", 400}, {"stop", 500}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), before);
}

TEST_F(WorkSessionsTest, AFailedStepRollsTheWholeOperationBack) {
  run({{"deep", 100}});
  // A trigger makes the stop of the switched session fail after the interval was closed.
  exec(
      "CREATE TEMP TRIGGER refuse_stop BEFORE UPDATE OF state ON work_sessions "
      "WHEN NEW.state = 'stopped' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves earlier changes of
  // the same transaction in place. The interval closed at 400 is therefore open again only if the
  // operation rolls back its whole transaction.
  auto r = services::start_work(store(), services::WorkMode::Shallow, 400);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(describe(), "deep running - 100..null d=0 hb=100 [100,-]");
}

}  // namespace
}  // namespace qm::test
