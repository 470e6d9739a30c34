// The work commands through the real command table, with the exact JSON they answer, and the
// start-up and quit steps of the timer.
#include <gtest/gtest.h>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "runtime/quit_sequence.h"
#include "runtime/setup_seams.h"
#include "services/work/work.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

// Each test sets the store's clock by hand, sends a command and compares the entire reply, so
// every time and duration in the JSON is exact. Only the session ids are not known beforehand;
// they are read from the database and spliced into the expected text.
class WorkCommandsTest : public test::AppTest {
 protected:
  std::string body_of(const std::string& cmd, const std::string& args = "{}") {
    Reply r = call(cmd, args);
    // EXPECT is used because ASSERT cannot return from a function that yields a value. The body is
    // returned even for a refusal, so the caller's comparison shows its text.
    EXPECT_EQ(r.kind, ReplyKind::Value) << cmd << ": " << r.body;
    return r.body;
  }
  std::string at(int64_t t, const std::string& cmd, const std::string& args = "{}") {
    // The override stays after the call: a later command sent without at() still sees this time.
    store_->shared->clock_override = t;
    return body_of(cmd, args);
  }
  std::string session_id() {
    // Picks the session with the latest start, or "" when there is none. Sessions in one test need
    // different start times for the choice to be definite.
    return text("SELECT id FROM work_sessions ORDER BY started_at DESC LIMIT 1").value_or("");
  }
};

TEST_F(WorkCommandsTest, ASessionsLifeInExactJson) {
  EXPECT_EQ(body_of("work_status"), R"({"current":null,"last":null})");

  const std::string started = at(1000, "work_start", R"({"mode":"deep"})");
  const std::string id = session_id();
  const std::string running = R"({"current":{"id":")" + id +
                              R"(","mode":"deep","state":"running","started_at":1000,)"
                              R"("ended_at":null,"duration_ms":0,"running_since":1000,)"
                              R"("stop_reason":null},"last":null})";
  EXPECT_EQ(started, running);
  // Starting the mode that already runs, or resuming it, changes nothing. At 1200 duration_ms is
  // still 0, because it counts finished stretches only; the current one has to be worked out from
  // running_since.
  EXPECT_EQ(at(1200, "work_start", R"({"mode":"deep"})"), running);
  EXPECT_EQ(at(1200, "work_resume"), running);

  const std::string paused = R"({"current":{"id":")" + id +
                             R"(","mode":"deep","state":"paused","started_at":1000,)"
                             R"("ended_at":null,"duration_ms":1500,"running_since":null,)"
                             R"("stop_reason":null},"last":null})";
  // The pause closes the stretch 1000 to 2500, which gives 1500. Pausing again at 2600 neither
  // fails nor adds the extra 100.
  EXPECT_EQ(at(2500, "work_pause"), paused);
  EXPECT_EQ(at(2600, "work_pause"), paused);
  EXPECT_EQ(at(2700, "work_status"), paused);

  // Stopped while paused, the session ends at 3000 but keeps 1500, since the 500 spent paused do
  // not count. It moves from "current" to "last".
  EXPECT_EQ(at(3000, "work_stop"), R"({"current":null,"last":{"id":")" + id +
                                       R"(","mode":"deep","state":"stopped","started_at":1000,)"
                                       R"("ended_at":3000,"duration_ms":1500,)"
                                       R"("running_since":null,"stop_reason":"stopped"}})");
}

TEST_F(WorkCommandsTest, SwitchingModesAnswersBothSessions) {
  at(1000, "work_start", R"({"mode":"shallow"})");
  // Read before the second start, because session_id() would then return the new session.
  const std::string first = session_id();
  const std::string body = at(4000, "work_start", R"({"mode":"deep"})");
  const std::string second = session_id();
  // The old session ends at the same instant the new one starts, 4000, so no time is lost or
  // counted twice: 4000 - 1000 gives the 3000 for shallow.
  EXPECT_EQ(body, R"({"current":{"id":")" + second +
                      R"(","mode":"deep","state":"running","started_at":4000,"ended_at":null,)"
                      R"("duration_ms":0,"running_since":4000,"stop_reason":null},)"
                      R"("last":{"id":")" +
                      first +
                      R"(","mode":"shallow","state":"stopped","started_at":1000,)"
                      R"("ended_at":4000,"duration_ms":3000,"running_since":null,)"
                      R"("stop_reason":"switched"}})");
}

TEST_F(WorkCommandsTest, TotalsInExactJson) {
  at(1000, "work_start", R"({"mode":"deep"})");
  at(1500, "work_start", R"({"mode":"shallow"})");
  // Three bounds make two spans. Deep ran 1000 to 1500 and is split at 1200 into 200 and 300.
  // Shallow still runs from 1500 and is counted up to the clock at 1800, not to the bound at 2000,
  // which gives 300.
  EXPECT_EQ(at(1800, "work_totals", R"({"bounds":[0,1200,2000]})"),
            R"([{"from":0,"to":1200,"deep_ms":200,"shallow_ms":0},)"
            R"({"from":1200,"to":2000,"deep_ms":300,"shallow_ms":300}])");
}

TEST_F(WorkCommandsTest, RefusalsAndTheirTexts) {
  store_->shared->clock_override = 1000;
  const std::string bounds =
      "invalid: invalid input: the bounds of the days must be increasing, at least two and at "
      "most 401";
  // One bound encloses no span, and two equal ones are not increasing; both get the same text.
  EXPECT_EQ(error_of("work_totals", R"({"bounds":[5]})"), bounds);
  EXPECT_EQ(error_of("work_totals", R"({"bounds":[5,5]})"), bounds);

  // Arguments of the wrong shape are refused by the bridge and never reach the timer.
  for (const char* args : {R"({"mode":"medium"})", R"({"mode":1})", "{}"}) {
    EXPECT_EQ(call("work_start", args).kind, ReplyKind::Text) << args;
  }
  for (const char* args : {R"({"bounds":[0,1.5]})", R"({"bounds":"0,1"})", "{}"}) {
    EXPECT_EQ(call("work_totals", args).kind, ReplyKind::Text) << args;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM work_sessions"), 0);

  // The arguments are valid this time, so the closing flag alone causes the refusal, and again no
  // session is stored.
  store_->shared->closing = true;
  EXPECT_EQ(error_of("work_start", R"({"mode":"deep"})"),
            "invalid: invalid input: Quillmere is closing and is not saving anything new");
  store_->shared->closing = false;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM work_sessions"), 0);
}

TEST_F(WorkCommandsTest, StartUpRecoversAndQuitPausesKeepingOtherQuitSteps) {
  // A session left running by a crash, last seen at 30100.
  store_->shared->clock_override = 100;
  ASSERT_TRUE(services::start_work(*store_, services::WorkMode::Deep, 100).ok());
  // The last sign of life lies well before the start-up clock of 90000, so the recovered end shows
  // which of the two was used.
  exec("UPDATE work_sessions SET heartbeat_at = 30100");
  store_->shared->clock_override = 90000;

  bool ai_stopped = false;
  auto earlier = std::make_shared<QuitSteps>();
  // Registered before the heartbeat is started, to prove that adding pause_work keeps a step which
  // is already there.
  earlier->stop_ai_requests = [&ai_stopped] { ai_stopped = true; };
  app_.manage(earlier);

  LaunchState launch;
  DataFolders folders;
  std::optional<std::filesystem::path> custom;
  SetupOptions options;
  SeamContext seam{app_, launch, folders, custom, options, nullptr};
  // Recovery has to come before the heartbeat: a stamp on the session still marked as running
  // would move 30100 forward, and the recovered end with it.
  recover_work_timer(seam, store_);
  EXPECT_EQ(text("SELECT stop_reason FROM work_sessions"), "recovered");
  EXPECT_EQ(scalar("SELECT ended_at FROM work_sessions"), 30100);

  start_work_heartbeat(seam, store_);
  ASSERT_TRUE(app_.get<services::WorkHeartbeat>());
  auto steps = app_.get<QuitSteps>();
  ASSERT_TRUE(steps && steps->pause_work && steps->stop_ai_requests);

  at(91000, "work_start", R"({"mode":"shallow"})");
  store_->shared->clock_override = 92000;
  // Quitting pauses the session instead of stopping it, so it is still open afterwards. It ran
  // from 91000 to 92000, hence the 1000 checked below.
  steps->pause_work();
  EXPECT_EQ(text("SELECT state FROM work_sessions WHERE mode = 'shallow'"), "paused");
  EXPECT_EQ(scalar("SELECT duration_ms FROM work_sessions WHERE mode = 'shallow'"), 1000);
  steps->stop_ai_requests();
  EXPECT_TRUE(ai_stopped);
}

}  // namespace
}  // namespace qm::app
