/*
 * Drives the quit sequence against a recording shell whose event hook plays the page. The fixture
 * registers one AppState with the app handle, so the sequence and the test body look at the same
 * pending_flush, quitting and relaunch_args. A flush event goes from the shell to the hook, which
 * hands its reply to deliver_flush_reply on another thread; the tests then read the exit code,
 * dialogs, events and calls the shell kept. page_answers has to be called before the quit it is
 * meant for.
 */
#include "runtime/quit_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "recording_shell.h"

namespace qm::app {
namespace {

using testing::RecordingShell;

// The quit sequence end to end against a headless shell, with a page that answers the flush
// request the way the test says.
class QuitSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<AppHandle>(shell_, 2);
    state_ = std::make_shared<AppState>();
    app_->register_app_state(state_);
  }
  // Answers every "qm://flush" with `reply` (its id taken from the event).
  void page_answers(std::optional<FlushReply> reply) {
    shell_.on_event([this, reply](const HeadlessShell::Event& e) {
      if (e.name != "qm://flush" || !reply) return;
      // The id is the number after the first colon: for {"id":1} the substring is "1}", and stoull
      // stops at the brace and gives 1.
      auto id = std::stoull(e.payload.substr(e.payload.find(':') + 1));
      FlushReply r = *reply;
      r.id = id;
      // The reply comes from its own thread, so the hook returns to the shell without waiting for
      // the delivery.
      std::thread([this, r] { deliver_flush_reply(*state_, r); }).detach();
    });
  }
  int wait_exit() {
    // A watchdog of 200 × 50 ms, about 10 s: a sequence that never exits ends with -1 and fails
    // the comparison instead of hanging the run.
    std::thread timeout([this] {
      for (int i = 0; i < 200 && !shell_.exit_code(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!shell_.exit_code()) shell_.exit_app(-1);
    });
    int code = shell_.wait_for_exit();
    timeout.join();
    return code;
  }
  // Declared before app_, which is built on it, so that it is destroyed after the handle.
  RecordingShell shell_;
  std::unique_ptr<AppHandle> app_;
  std::shared_ptr<AppState> state_;
};

TEST_F(QuitSequenceTest, SavedPageQuitsOnceWithoutADialog) {
  // The leading 0 is a placeholder that the hook overwrites with the event's id; the second 0 says
  // nothing is unsaved, and then the message raises no dialog.
  page_answers(FlushReply{0, 0, std::string("ignored")});
  begin_quit(*app_);
  begin_quit(*app_);  // a second request changes nothing
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(shell_.dialogs().empty());
  int flushes = 0;
  for (const auto& e : shell_.events()) {
    if (e.name == "qm://flush") {
      ++flushes;
      EXPECT_EQ(e.label, "main");
      EXPECT_EQ(e.payload, "{\"id\":1}");
    }
  }
  EXPECT_EQ(flushes, 1);
  auto calls = shell_.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].what + " " + calls[0].arg, "hide main");
  EXPECT_EQ(calls[1].what + " " + calls[1].arg, "hide capture");
}

TEST_F(QuitSequenceTest, UnsavedChangesAskAndStayCancelsTheRelaunch) {
  page_answers(FlushReply{0, 3, std::nullopt});
  shell_.set_dialog_answer(false);  // "Stay"
  quit_and_relaunch(*app_, *state_, {"--tutorial"});
  for (int i = 0; i < 100 && shell_.dialogs().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(shell_.dialogs().size(), 1u);
  auto d = shell_.dialogs()[0];
  EXPECT_EQ(d.title, "Quillmere could not save everything");
  EXPECT_EQ(d.text,
            "Your latest changes could not be saved:\n\n3 change(s) could not be saved\n\n"
            "Quit anyway and lose them?");
  EXPECT_EQ(d.accept_label, "Quit anyway");
  EXPECT_EQ(d.cancel_label, "Stay");
  // The dialog is listed before its answer has been acted on, so this polls for up to 2 s until
  // quitting drops back.
  for (int i = 0; i < 100 && state_->quitting.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(state_->quitting.load());
  EXPECT_FALSE(state_->relaunch_args.has_value());
  EXPECT_FALSE(shell_.exit_code().has_value());
  EXPECT_EQ(shell_.calls().back().what, "present");

  // Quitting again now ends without starting the program again.
  page_answers(FlushReply{0, 0, std::nullopt});
  begin_quit(*app_);
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(QuitSequenceTest, PageMessageFillsTheDialogAndQuitAnywayExits) {
  // A message from the page replaces the count: the 2 appears nowhere in the text.
  EXPECT_EQ(unsaved_changes_text(2, std::string("The note could not be saved")),
            "Your latest changes could not be saved:\n\nThe note could not be saved\n\n"
            "Quit anyway and lose them?");
  page_answers(FlushReply{0, 1, std::string("The note could not be saved")});
  shell_.set_dialog_answer(true);
  begin_quit(*app_);
  EXPECT_EQ(wait_exit(), 0);
  ASSERT_EQ(shell_.dialogs().size(), 1u);
}

TEST_F(QuitSequenceTest, AnswersForAnotherIdAreDroppedAndTheWaitEnds) {
  // Plants a wait for id 7 by hand: a reply for 8 must leave it pending, and the reply for 7
  // clears it.
  state_->pending_flush = PendingFlush{7, std::make_shared<std::promise<FlushReply>>()};
  deliver_flush_reply(*state_, FlushReply{8, 0, std::nullopt});
  EXPECT_TRUE(state_->pending_flush.has_value());
  deliver_flush_reply(*state_, FlushReply{7, 0, std::nullopt});
  EXPECT_FALSE(state_->pending_flush.has_value());

  // A page that never answers: the sequence goes on after its 5 s.
  page_answers(std::nullopt);
  auto start = std::chrono::steady_clock::now();
  begin_quit(*app_);
  EXPECT_EQ(wait_exit(), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms of slack under the 5 s; the upper one stays below the watchdog's
  // 10 s.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(8));
}

TEST_F(QuitSequenceTest, WithoutAMainWindowTheFlushIsSkipped) {
  shell_.set_windows({"capture"});
  begin_quit(*app_);
  EXPECT_EQ(wait_exit(), 0);
  for (const auto& e : shell_.events()) EXPECT_NE(e.name, "qm://flush");
}

TEST(QuitBeforeSetup, EndsAtOnce) {
  RecordingShell shell;
  AppHandle app(shell, 1);
  // No state is registered here, and the exit code is already set when begin_quit returns, so
  // nothing has to be waited for.
  begin_quit(app);
  EXPECT_EQ(shell.exit_code(), 0);
}

}  // namespace
}  // namespace qm::app
