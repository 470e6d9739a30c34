/*
 * Runs the program's shutdown on a thread of its own: ask the main window to save, wait for its
 * reply, stop other work, close the store, optionally start a new process, then exit. begin_quit
 * lets one sequence run at a time through the `quitting` flag. The sequence and
 * deliver_flush_reply meet in `pending_flush`, where a promise carries the reply from one thread
 * to the other. Relaunch arguments wait in AppState until the store is closed.
 */
#include "runtime/quit_sequence.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "runtime/setup.h"

extern char** environ;

namespace qm::app {

void begin_quit(AppHandle& app) {
  auto state = app.app_state();
  // Without registered state there is nothing to flush or close, so the program exits directly.
  if (!state) {
    app.shell().exit_app(0);
    return;
  }
  // The exchange lets just the first caller through; later calls return until a "Stay" answer
  // clears the flag.
  if (state->quitting.exchange(true)) return;
  app.shell().hide_window("main");
  app.shell().hide_window("capture");
  // The sequence can block on the flush reply and on a dialog, so it must not run on the caller's
  // thread. `app` is captured by reference and has to outlive the detached thread.
  std::thread([&app] { run_quit_sequence(app); }).detach();
}

void quit_and_relaunch(AppHandle& app, AppState& state, std::vector<std::string> args) {
  {
    // Stored before begin_quit so the new thread finds them. If a quit is already running, it
    // still picks them up as long as it has not yet read them.
    std::lock_guard lock(state.relaunch_mutex);
    state.relaunch_args = std::move(args);
  }
  begin_quit(app);
}

void deliver_flush_reply(AppState& state, FlushReply reply) {
  std::lock_guard lock(state.pending_flush_mutex);
  if (!state.pending_flush || state.pending_flush->id != reply.id) return;
  // Taking the entry out under the lock means a second reply with the same id finds nothing and is
  // dropped.
  auto pending = std::move(*state.pending_flush);
  state.pending_flush.reset();
  try {
    pending.reply->set_value(std::move(reply));
  } catch (const std::future_error&) {
    // Nobody waits any more; the answer is dropped.
  }
}

std::string unsaved_changes_text(uint32_t failed, const std::optional<std::string>& message) {
  // The page's own message wins over the count; without one, 2 failures read "2 change(s) could
  // not be saved".
  std::string what = message ? *message : std::to_string(failed) + " change(s) could not be saved";
  return "Your latest changes could not be saved:\n\n" + what + "\n\nQuit anyway and lose them?";
}

namespace {

enum class FlushOutcome { Saved, Failed, NoAnswer };

}  // namespace

void run_quit_sequence(AppHandle& app) {
  auto state = app.app_state();
  Shell& shell = app.shell();
  if (state && shell.window_exists("main")) {
    // fetch_add returns the old value, so a counter at 4 gives id 5 and a late reply to request 4
    // no longer matches.
    uint64_t id = state->flush_seq.fetch_add(1) + 1;
    auto promise = std::make_shared<std::promise<FlushReply>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(state->pending_flush_mutex);
      // Must be in place before the event is emitted, or a quick reply would find no entry and be
      // lost.
      state->pending_flush = PendingFlush{id, promise};
    }
    // If a newer request replaces the entry, the promise dies with it and the wait ends at once; a
    // copy kept here would hold the wait to its deadline.
    promise.reset();  // the pending entry holds the only sending end
    FlushOutcome outcome = FlushOutcome::NoAnswer;
    FlushReply reply;
    std::string payload = "{\"id\":" + std::to_string(id) + "}";
    // A failed emit skips the wait and leaves the outcome at NoAnswer.
    if (shell.emit_event_to("main", "qm://flush", payload).ok()) {
      auto deadline = std::chrono::steady_clock::now() + kFlushWait;
      if (future.wait_until(deadline) == std::future_status::ready) {
        try {
          reply = future.get();
          outcome = reply.failed == 0 ? FlushOutcome::Saved : FlushOutcome::Failed;
        } catch (const std::future_error&) {
          outcome = FlushOutcome::NoAnswer;  // replaced by a newer request
        }
      }
    }
    if (outcome == FlushOutcome::NoAnswer) {
      std::fprintf(stderr,
                   "[quillmere] the window did not answer within 5s; quitting without waiting\n");
    } else if (outcome == FlushOutcome::Failed) {
      MessageDialog d;
      d.kind = MessageDialog::Kind::Warning;
      d.title = "Quillmere could not save everything";
      d.text = unsaved_changes_text(reply.failed, reply.message);
      d.accept_label = "Quit anyway";
      d.cancel_label = "Stay";
      if (!shell.show_message(d)) {
        // Staying undoes the quit: the cleared flag lets a later begin_quit work, and the dropped
        // arguments keep that later quit from turning into a relaunch.
        state->quitting.store(false);
        {
          std::lock_guard lock(state->relaunch_mutex);
          state->relaunch_args.reset();
        }
        show_main_window(app);
        return;
      }
    }
  }

  if (auto steps = app.get<QuitSteps>()) {
    if (steps->pause_work) steps->pause_work();
    if (steps->stop_ai_requests) steps->stop_ai_requests();
  }
  if (state) close_app_store(app);

  std::optional<std::vector<std::string>> relaunch;
  if (state) {
    std::lock_guard lock(state->relaunch_mutex);
    relaunch = std::move(state->relaunch_args);
    // A moved-from optional still holds a value, so it is emptied explicitly.
    state->relaunch_args.reset();
  }
  if (relaunch) {
    shell.release_for_relaunch();
    // Started only after the store is closed, so the new process does not open it while this one
    // is still using it. A failed start is printed and the program still exits with 0.
    if (auto started = start_again(*relaunch, state->launch_webview_folder); !started.ok()) {
      std::fprintf(stderr, "[quillmere] could not start again: %s\n", started.error().c_str());
    }
  }
  shell.exit_app(0);
}

ShellStatus start_again(const std::vector<std::string>& args,
                        const std::optional<std::string>& webview_folder) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return shell_failure(ec.message());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // 26 is the length of the name with its "=", so longer names that share the beginning are
    // kept. Dropping the inherited entry first avoids a duplicate when a folder is set below.
    if (std::strncmp(*e, "WEBVIEW2_USER_DATA_FOLDER=", 26) == 0) continue;
    env.emplace_back(*e);
  }
  if (webview_folder) env.push_back("WEBVIEW2_USER_DATA_FOLDER=" + *webview_folder);
  std::vector<char*> argv;
  std::string exe_text = exe.native();
  argv.push_back(exe_text.data());
  // posix_spawn takes non-const pointers, so the arguments are copied. The pointers lead into
  // these strings, which must stay unchanged until the call returns.
  std::vector<std::string> owned(args);
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than setting errno. Success means the child
  // was created; nothing here waits for it.
  int rc = posix_spawn(&pid, exe_text.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) return shell_failure(std::strerror(rc));
  return {};
}

}  // namespace qm::app
