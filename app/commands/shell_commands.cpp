// The application shell's commands: quitting and the flush answer, the tutorial switches, the
// capture bar's window commands, the active context and the settings view.
#include "commands/shell_commands.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "json/json.h"
#include "runtime/active_context.h"
#include "runtime/quit_sequence.h"
#include "runtime/tutorial_folder.h"
#include "store/store.h"

namespace qm::app {

namespace {

std::string trim_unicode_space(std::string_view s) {
  // ASCII white space plus the Unicode space characters a text field can carry.
  static const char* const kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  auto strip = [&](bool front) {
    for (;;) {
      if (s.empty()) return;
      char c = front ? s.front() : s.back();
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        front ? s.remove_prefix(1) : s.remove_suffix(1);
        continue;
      }
      bool hit = false;
      for (const char* sp : kSpaces) {
        std::string_view w(sp);
        if (front ? s.starts_with(w) : s.ends_with(w)) {
          front ? s.remove_prefix(w.size()) : s.remove_suffix(w.size());
          hit = true;
          break;
        }
      }
      if (!hit) return;
    }
  };
  strip(true);
  strip(false);
  return std::string(s);
}

// The active context's title, or none when it cannot be read (gone, deleted, unreadable).
std::optional<std::string> context_title(store::Store& store, const std::string& id) {
  store::ReadLock lock(store);
  auto title = store::query_text(
      lock.conn(), "SELECT title FROM contexts WHERE id = ?1 AND deleted_at IS NULL", {id});
  if (!title.ok()) return std::nullopt;
  return title.value();
}

// True when the vault is not the tutorial's and none of the six tables holds a row.
bool vault_is_fresh(store::Store& store) {
  auto env = store::get_app_meta(store, "environment");
  if (!env.ok()) return false;
  if (env.value() && *env.value() == "tutorial") return false;
  store::ReadLock lock(store);
  auto any = store::query_exists(
      lock.conn(),
      "SELECT EXISTS(SELECT 1 FROM contexts) OR EXISTS(SELECT 1 FROM entries) OR "
      "EXISTS(SELECT 1 FROM captures) OR EXISTS(SELECT 1 FROM folders) OR "
      "EXISTS(SELECT 1 FROM explorations) OR EXISTS(SELECT 1 FROM refs)");
  return any.ok() && !any.value();
}

// --- Quitting ---------------------------------------------------------------------------------

Reply cmd_app_quit(CommandCall& call) {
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
  deliver_flush_reply(*state, FlushReply{id, failed, std::move(message)});
  return reply_null();
}

// --- Tutorial ---------------------------------------------------------------------------------

Reply cmd_app_environment(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  bool fresh = !state->tutorial_mode && state->store && vault_is_fresh(*state->store);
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
  if (state->tutorial_mode) return reply_error(shell_error("The tutorial is already open."));
  if (!tutorial_supported()) {
    return reply_error(shell_error("The tutorial is not available on this system."));
  }
  quit_and_relaunch(call.app(), *state,
                    {restart.value_or(false) ? "--tutorial-reset" : "--tutorial"});
  return reply_null();
}

Reply cmd_tutorial_exit(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  if (!state->tutorial_mode) return reply_error(shell_error("This is not the tutorial."));
  quit_and_relaunch(call.app(), *state, {});
  return reply_null();
}

Reply cmd_tutorial_reset(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  if (!state->tutorial_mode) {
    return reply_error(shell_error("Only the tutorial can be reset, from inside the tutorial."));
  }
  quit_and_relaunch(call.app(), *state, {"--tutorial-reset"});
  return reply_null();
}

// --- Capture bar and active context -----------------------------------------------------------

Reply cmd_bar_show(CommandCall& call) {
  QM_ARG(std::string mode, extract_text_argument(call, "mode"));
  show_command_bar(call.app(), mode);
  return reply_null();
}

Reply cmd_capture_window_hide(CommandCall& call) {
  call.shell().hide_window("capture");
  return reply_null();
}

Reply cmd_capture_window_resize(CommandCall& call) {
  QM_ARG(double height, extract_number_argument(call, "height"));
  call.shell().set_window_size("capture", kCaptureWidth, clamp_capture_height(height));
  return reply_null();
}

Reply cmd_capture_window_set_sticky(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(bool sticky, extract_bool_argument(call, "sticky"));
  std::lock_guard lock(state->pinned_mutex);
  state->pinned = sticky;
  return reply_null();
}

Reply cmd_active_context_set(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto id, extract_opt_text_argument(call, "id"));
  if (auto err = store_active_context(*state, id)) return reply_error(shell_error(*err));
  return reply_null();
}

// --- Settings ---------------------------------------------------------------------------------

Reply cmd_settings_get(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_json(settings_view(call.app(), *state));
}

Reply cmd_settings_set_shortcut(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string which, extract_text_argument(call, "which"));
  QM_ARG(std::string shortcut, extract_text_argument(call, "shortcut"));
  auto r = change_shortcut(call.app(), *state, which, shortcut);
  if (!r.ok()) return reply_error(r.error());
  return reply_json(std::move(r).value());
}

Reply cmd_settings_set_autostart(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(bool enabled, extract_bool_argument(call, "enabled"));
  if (state->tutorial_mode) {
    return reply_error(shell_error("Launch at login cannot be changed from the tutorial."));
  }
  if (auto err = call.shell().set_autostart(enabled)) return reply_error(shell_error(*err));
  return reply_json(settings_view(call.app(), *state));
}

}  // namespace

ScreenPoint bar_position(const ScreenRect& monitor, int window_outer_width) {
  int32_t offset =
      (static_cast<int32_t>(monitor.width) - static_cast<int32_t>(window_outer_width)) / 2;
  double down = static_cast<double>(monitor.height) * 0.18;
  return {monitor.x + offset, monitor.y + static_cast<int32_t>(down)};
}

int clamp_capture_height(double requested) {
  if (!(requested >= 120)) return 120;  // also NaN
  if (requested > 560) return 560;
  return static_cast<int>(requested);
}

void show_command_bar(AppHandle& app, std::string_view mode) {
  Shell& shell = app.shell();
  if (!shell.window_exists("capture")) return;
  auto state = app.app_state();
  if (state && state->quitting.load()) return;
  std::optional<std::string> id, title;
  if (state) {
    {
      std::lock_guard lock(state->pinned_mutex);
      state->pinned = false;
    }
    id = active_context_id(*state);
    if (id && state->store) title = context_title(*state->store, *id);
    if (!title) id.reset();
  }
  bool placed = false;
  if (auto pointer = shell.cursor_position()) {
    if (auto monitor = shell.monitor_from_point(*pointer)) {
      if (auto size = shell.window_outer_size("capture")) {
        shell.set_window_position("capture", bar_position(*monitor, size->width));
        placed = true;
      }
    }
  }
  if (!placed) shell.center_window("capture");
  shell.show_window("capture");
  shell.focus_window("capture");
  json::Writer w;
  w.begin_object()
      .field("mode", std::string(mode))
      .field_opt("active_context_id", id)
      .field_opt("active_context_title", title)
      .end_object();
  (void)shell.emit_event_to("capture", "qm://bar-shown", w.str());
}

std::optional<std::string> register_shortcut(AppHandle& app, std::string_view text,
                                             const std::optional<std::string>& previous) {
  auto combo = parse_shortcut(text);
  if (!combo.ok()) {
    return "'" + std::string(text) + "' is not a valid shortcut (" + combo.error() + ")";
  }
  Shell& shell = app.shell();
  std::optional<ShortcutCombo> old;
  if (previous && !previous->empty()) {
    if (auto p = parse_shortcut(*previous); p.ok()) old = p.value();
  }
  if (old) (void)shell.unregister_global_shortcut(old->accelerator());
  auto err = shell.register_global_shortcut(combo->accelerator());
  if (!err) return std::nullopt;
  if (old) (void)shell.register_global_shortcut(old->accelerator());
  return "Could not register " + std::string(text) + ": " + *err +
         ". Another application may be using it.";
}

void register_startup_shortcuts(AppHandle& app) {
  auto state = app.app_state();
  if (!state) return;
  std::string capture, sw;
  {
    std::lock_guard lock(state->settings_mutex);
    capture = state->settings.capture_shortcut;
    sw = state->settings.switch_shortcut;
  }
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"capture", capture},
                                   std::pair<std::string, std::string>{"switch", sw}}) {
    if (text.empty()) continue;
    if (auto err = register_shortcut(app, text, std::nullopt)) {
      std::fprintf(stderr, "[quillmere] %s\n", err->c_str());
      std::lock_guard lock(state->shortcut_errors_mutex);
      state->shortcut_errors[name] = *err;
    }
  }
}

void handle_global_shortcut(AppHandle& app, const ShortcutCombo& pressed) {
  auto state = app.app_state();
  if (!state || state->quitting.load()) return;
  bool is_switch = false;
  {
    std::lock_guard lock(state->settings_mutex);
    auto sw = parse_shortcut(state->settings.switch_shortcut);
    is_switch = sw.ok() && sw.value() == pressed;
  }
  show_command_bar(app, is_switch ? "switch" : "capture");
}

std::string settings_view(AppHandle& app, AppState& state) {
  std::string device_id, capture, sw;
  std::optional<std::string> active;
  {
    std::lock_guard lock(state.settings_mutex);
    device_id = state.settings.device_id;
    capture = state.settings.capture_shortcut;
    sw = state.settings.switch_shortcut;
    active = state.settings.active_context_id;
  }
  std::optional<std::string> capture_error, switch_error;
  {
    std::lock_guard lock(state.shortcut_errors_mutex);
    if (auto it = state.shortcut_errors.find("capture"); it != state.shortcut_errors.end())
      capture_error = it->second;
    if (auto it = state.shortcut_errors.find("switch"); it != state.shortcut_errors.end())
      switch_error = it->second;
  }
  auto autostart = app.shell().autostart_enabled();
  bool autostart_on = autostart.ok() && autostart.value();
  std::string vault_path;
  if (state.store) vault_path = state.store->vault_dir.string();
  json::Writer w;
  w.begin_object()
      .field("capture_shortcut", capture)
      .field("default_capture_shortcut", kDefaultCaptureShortcut)
      .field_opt("capture_error", capture_error)
      .field("switch_shortcut", sw)
      .field("default_switch_shortcut", kDefaultSwitchShortcut)
      .field_opt("switch_error", switch_error)
      .field_opt("active_context_id", active)
      .field("autostart", autostart_on)
      .field("autostart_available", !state.tutorial_mode)
      .field("vault_path", vault_path)
      .field("device_id", device_id)
      .field("app_version", kAppVersion);
  if (state.tutorial_mode) {
    w.field("platform_note", kTutorialSettingsNote);
  } else {
    w.field_null("platform_note");
  }
  w.end_object();
  return w.take();
}

CommandResult<std::string> change_shortcut(AppHandle& app, AppState& state, std::string_view which,
                                           std::string_view text) {
  if (state.tutorial_mode) {
    return make_err(shell_error(
        "Global shortcuts are changed from your own workspace, not from the tutorial."));
  }
  std::string trimmed = trim_unicode_space(text);
  if (which != "capture" && which != "switch") return make_err(shell_error("unknown shortcut"));
  bool is_capture = which == "capture";
  std::string other, current;
  {
    std::lock_guard lock(state.settings_mutex);
    other = is_capture ? state.settings.switch_shortcut : state.settings.capture_shortcut;
    current = is_capture ? state.settings.capture_shortcut : state.settings.switch_shortcut;
  }
  Shell& shell = app.shell();
  if (!trimmed.empty()) {
    // Two texts that spell one key combination differently ("Ctrl+K", "control + k") clash
    // just as equal texts do.
    if (!other.empty() && same_shortcut(trimmed, other)) {
      return make_err(shell_error(
          trimmed + " is already used for the other shortcut. Each shortcut does one thing."));
    }
    bool had_error = false;
    {
      std::lock_guard lock(state.shortcut_errors_mutex);
      had_error = state.shortcut_errors.count(std::string(which)) > 0;
    }
    std::optional<std::string> previous;
    if (!had_error) previous = current;
    if (auto err = register_shortcut(app, trimmed, previous)) return make_err(shell_error(*err));
  } else {
    if (is_capture) return make_err(shell_error("The capture shortcut can't be empty."));
    if (auto p = parse_shortcut(current); p.ok()) {
      (void)shell.unregister_global_shortcut(p->accelerator());
    }
  }
  {
    std::lock_guard lock(state.settings_mutex);
    (is_capture ? state.settings.capture_shortcut : state.settings.switch_shortcut) = trimmed;
    auto saved = save_device_settings(state.settings, state.device_path);
    if (!saved.ok()) return make_err(shell_error(saved.error().message));
  }
  {
    std::lock_guard lock(state.shortcut_errors_mutex);
    state.shortcut_errors.erase(std::string(which));
  }
  return settings_view(app, state);
}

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
