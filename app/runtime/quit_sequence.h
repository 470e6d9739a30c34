#pragma once
// Quitting: every quit goes through begin_quit, every relaunch through quit_and_relaunch. The
// main window is asked to flush ("qm://flush") and has 5 s to answer `app_flush_done`; then the
// vault is closed and checkpointed and the program ends (or starts itself again).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/app_handle.h"

namespace qm::app {

// Steps other subsystems add to the sequence, run after the flush and before the vault closes:
// pausing the work timer, stopping running AI requests (at most 1 s). Registered in the
// application handle's registry; absent steps are skipped.
struct QuitSteps {
  std::function<void()> pause_work;
  std::function<void()> stop_ai_requests;
};

inline constexpr std::chrono::seconds kFlushWait{5};

void begin_quit(AppHandle& app);
// Replaces the relaunch arguments (an empty list relaunches without arguments), then begins the
// quit.
void quit_and_relaunch(AppHandle& app, AppState& state, std::vector<std::string> args);
// Hands the page's answer to the waiting sequence; an answer for another id is dropped.
void deliver_flush_reply(AppState& state, FlushReply reply);
// The body of the quit thread.
void run_quit_sequence(AppHandle& app);

// The unsaved-changes dialog's text.
std::string unsaved_changes_text(uint32_t failed, const std::optional<std::string>& message);

// Starts the program's own executable with exactly `args`, the current folder and this
// environment, WEBVIEW2_USER_DATA_FOLDER set to `webview_folder` or removed.
ShellStatus start_again(const std::vector<std::string>& args,
                        const std::optional<std::string>& webview_folder);

}  // namespace qm::app
