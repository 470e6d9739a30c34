/*
 * Builds the JSON the settings page shows and carries out two of its actions, launch at login and
 * revealing the database file. settings_view gathers its values from AppState, the shell and the
 * store; change_autostart ends by calling it, so the page gets the state after the change.
 * Failures of the two actions come back as shell errors.
 */
#include "runtime/settings_view.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "json/json.h"
#include "runtime/app_identity.h"
#include "runtime/device_settings.h"
#include "store/store.h"

namespace qm::app {

std::string settings_view(AppHandle& app, AppState& state) {
  std::string device_id, capture, sw;
  std::optional<std::string> active;
  {
    // Values are copied out in a short scope, so the lock is not held during the shell call or the
    // JSON building, nor together with the shortcut error lock below.
    std::lock_guard lock(state.settings_mutex);
    device_id = state.settings.device_id;
    capture = state.settings.capture_shortcut;
    sw = state.settings.switch_shortcut;
    active = state.settings.active_context_id;
  }
  std::optional<std::string> capture_error, switch_error;
  {
    std::lock_guard lock(state.shortcut_errors_mutex);
    // An entry exists only for a shortcut with a recorded failure; otherwise the optional stays
    // empty.
    if (auto it = state.shortcut_errors.find("capture"); it != state.shortcut_errors.end())
      capture_error = it->second;
    if (auto it = state.shortcut_errors.find("switch"); it != state.shortcut_errors.end())
      switch_error = it->second;
  }
  auto autostart = app.shell().autostart_enabled();
  // A failed query shows as off instead of failing the whole view.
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
  // The key is written in both cases, with null outside the tutorial, so the page can rely on its
  // presence.
  if (state.tutorial_mode) {
    w.field("platform_note", kTutorialSettingsNote);
  } else {
    w.field_null("platform_note");
  }
  w.end_object();
  return w.take();
}

CommandResult<std::string> change_autostart(AppHandle& app, AppState& state, bool enabled) {
  // Refused before the shell is asked, so the login setting stays untouched.
  if (state.tutorial_mode) {
    return make_err(shell_error("Launch at login cannot be changed from the tutorial."));
  }
  if (auto set = app.shell().set_autostart(enabled); !set.ok()) {
    return make_err(shell_error(set.error()));
  }
  // The shell is queried again here, so the page sees what it now reports, not merely the
  // requested value.
  return settings_view(app, state);
}

CommandStatus reveal_vault(Shell& shell, const AppState& state) {
  constexpr const char* kRevealFailed = "Could not open the folder: ";
  // Needs an open store: state.store is dereferenced without a test, unlike in settings_view.
  std::filesystem::path db = store::join_path(state.store->vault_dir, store::kDatabaseFileName);
  // The file manager is given the file's canonical path; a database that is not there is the
  // opener's failure, not something to show an empty folder for.
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(db, ec);
  if (ec) {
    // A missing database on Linux gives "Could not open the folder: No such file or directory (os
    // error 2)".
    return make_err(shell_error(kRevealFailed + ec.message() + " (os error " +
                                std::to_string(ec.value()) + ")"));
  }
  if (auto shown = shell.reveal_path(canonical.native()); !shown.ok()) {
    return make_err(shell_error(kRevealFailed + shown.error()));
  }
  return {};
}

}  // namespace qm::app
