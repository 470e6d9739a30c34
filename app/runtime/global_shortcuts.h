#pragma once
// The two global shortcuts (the capture bar and switching contexts): registering them at start,
// answering a press, and changing one from the settings view.
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_handle.h"
#include "runtime/command_error.h"
#include "runtime/shortcut.h"

namespace qm::app {

// Registers one global shortcut, releasing `previous` first (and taking it back when the new
// one is refused). A failure carries the message the user is shown.
ShellStatus register_shortcut(AppHandle& app, std::string_view text,
                              const std::optional<std::string>& previous);
// Start-up: registers the capture, then the switch shortcut; failures are printed and kept in
// `shortcut_errors`.
void register_startup_shortcuts(AppHandle& app);
// A press of a registered combination.
void handle_global_shortcut(AppHandle& app, const ShortcutCombo& pressed);

// Changes the "capture" or "switch" shortcut (surrounding white space trimmed; an empty switch
// shortcut turns it off), saves device.json and answers the settings view.
CommandResult<std::string> change_shortcut(AppHandle& app, AppState& state, std::string_view which,
                                           std::string_view text);

}  // namespace qm::app
