// The application shell's commands: quitting and the flush answer, the tutorial switches, the
// capture bar's window commands, the active context and the settings view.
#include <cstdint>
#include <string>
#include <utility>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "json/json.h"
#include "runtime/command_bar.h"
#include "runtime/global_shortcuts.h"
#include "runtime/quit_sequence.h"
#include "runtime/settings_view.h"
#include "runtime/tutorial_folder.h"
#include "runtime/tutorial_switch.h"
#include "services/backup/vault_fresh.h"

namespace qm::app {

namespace {

// Answers the settings view, or the failure of the change.
Reply respond_settings(const CommandResult<std::string>& view) {
  // The error is already a command error and the view is already JSON text, so neither needs the
  // conversion or the writer that service results go through.
  if (!view.ok()) return reply_error(view.error());
  return reply_json(view.value());
}

// --- Quitting ---------------------------------------------------------------------------------

Reply cmd_app_quit(CommandCall& call) {
  // The null reply says only that quitting has begun. Anything the front end has to report about
  // its flush arrives separately, through app_flush_done.
  begin_quit(call.app());
  return reply_null();
}

Reply cmd_app_show_main(CommandCall& call) {
  show_main_window(call.app());
  return reply_null();
}

Reply cmd_app_flush_done(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(uint64_t id, extract_integer_argument<uint64_t>(call, "id"));
  QM_ARG(uint32_t failed, extract_integer_argument<uint32_t>(call, "failed"));
  QM_ARG(auto message, extract_opt_text_argument(call, "message"));
  // The braces fill FlushReply by position, so the order id, failed, message matters. The message
  // is optional and is moved, since nothing here reads it afterwards.
  deliver_flush_reply(*state, FlushReply{id, failed, std::move(message)});
  return reply_null();
}

// --- Tutorial ---------------------------------------------------------------------------------

Reply cmd_app_environment(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // Stays false unless the vault is shown to be fresh: in the tutorial, without an open store, or
  // when the check fails, the answer is "not fresh" and the command still succeeds.
  bool fresh = false;
  // The pointer is tested before it is dereferenced because this command also answers while no
  // store is open.
  if (!state->tutorial_mode && state->store) {
    auto r = services::vault_is_fresh(*state->store);
    fresh = r.ok() && r.value();
  }
  // The object has the same three fields in every case. In the tutorial, for example, "tutorial"
  // is true and "fresh" is false, without the vault having been looked at.
  json::Writer w;
  w.begin_object()
      .field("tutorial", state->tutorial_mode)
      .field("tutorial_supported", tutorial_supported())
      .field("fresh", fresh)
      .end_object();
  return reply_json(w.take());
}

Reply cmd_tutorial_enter(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto restart, extract_opt_bool_argument(call, "restart"));
  // A call without "restart" counts as false, so a restart happens only when it is asked for
  // explicitly.
  return reply_unit(enter_tutorial(call.app(), *state, restart.value_or(false)));
}

Reply cmd_tutorial_exit(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_unit(exit_tutorial(call.app(), *state));
}

Reply cmd_tutorial_reset(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_unit(reset_tutorial(call.app(), *state));
}

// --- Capture bar and active context -----------------------------------------------------------

Reply cmd_bar_show(CommandCall& call) {
  QM_ARG(std::string mode, extract_text_argument(call, "mode"));
  // The reply is null whether or not the bar appears: show_command_bar does nothing while quitting
  // or without a capture window, and it reports neither.
  show_command_bar(call.app(), mode);
  return reply_null();
}

Reply cmd_capture_window_hide(CommandCall& call) {
  // "capture" is the label by which the shell finds the window; the resize command uses the same
  // one, so the two must change together.
  call.shell().hide_window("capture");
  return reply_null();
}

Reply cmd_capture_window_resize(CommandCall& call) {
  QM_ARG(double height, extract_number_argument(call, "height"));
  // Only the height comes from the caller; the width is fixed at 680. With the limits of 120 to
  // 560, a request for 900 gives a window of 680 by 560, and one for 40 gives 680 by 120.
  call.shell().set_window_size("capture", kCaptureWidth, clamp_capture_height(height));
  return reply_null();
}

Reply cmd_capture_window_set_sticky(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(bool sticky, extract_bool_argument(call, "sticky"));
  // The caller's "sticky" is what the application state calls pinned. Only the state is changed
  // here; the shell is not called.
  set_capture_pinned(*state, sticky);
  return reply_null();
}

Reply cmd_active_context_set(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto id, extract_opt_text_argument(call, "id"));
  // A missing id is passed on as an empty optional, not refused. On failure only the error's text
  // is kept and wrapped as a shell error, so the caller sees the same kind of error as from the
  // other shell operations.
  if (auto saved = store_active_context(*state, id); !saved.ok()) {
    return reply_error(shell_error(saved.error().text));
  }
  return reply_null();
}

// --- Settings ---------------------------------------------------------------------------------

Reply cmd_settings_get(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // Building the view has no failure to report, so its text is sent directly and not through
  // respond_settings.
  return reply_json(settings_view(call.app(), *state));
}

Reply cmd_settings_set_shortcut(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string which, extract_text_argument(call, "which"));
  QM_ARG(std::string shortcut, extract_text_argument(call, "shortcut"));
  // On success the changed settings view comes back in the reply, so the front end can redraw from
  // it without a second call to settings_get.
  return respond_settings(change_shortcut(call.app(), *state, which, shortcut));
}

Reply cmd_settings_set_autostart(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(bool enabled, extract_bool_argument(call, "enabled"));
  return respond_settings(change_autostart(call.app(), *state, enabled));
}

}  // namespace

// The table names leave out the handlers' "cmd_" prefix. The string is what the front end calls,
// so a handler can be renamed freely, but its string cannot.
void register_shell_commands(CommandTable& table) {
  table.add("app_quit", cmd_app_quit);
  table.add("app_show_main", cmd_app_show_main);
  table.add("app_flush_done", cmd_app_flush_done);
  table.add("app_environment", cmd_app_environment);
  table.add("tutorial_enter", cmd_tutorial_enter);
  table.add("tutorial_exit", cmd_tutorial_exit);
  table.add("tutorial_reset", cmd_tutorial_reset);
  table.add("bar_show", cmd_bar_show);
  table.add("capture_window_hide", cmd_capture_window_hide);
  table.add("capture_window_resize", cmd_capture_window_resize);
  table.add("capture_window_set_sticky", cmd_capture_window_set_sticky);
  table.add("active_context_set", cmd_active_context_set);
  table.add("settings_get", cmd_settings_get);
  table.add("settings_set_shortcut", cmd_settings_set_shortcut);
  table.add("settings_set_autostart", cmd_settings_set_autostart);
}

}  // namespace qm::app
