#pragma once
// The shell's own operations that the commands, the menu-bar item and the global shortcuts
// share: the capture bar, the shortcuts and the settings view. They reach windows only through
// the Shell interface.
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_handle.h"
#include "runtime/command_error.h"
#include "runtime/shortcut.h"

namespace qm::app {

class CommandTable;
void register_shell_commands(CommandTable& table);

inline constexpr const char* kAppVersion = "0.1.0";
inline constexpr int kCaptureWidth = 680;

// Where the capture bar's top-left corner goes on a monitor (physical pixels): centred
// horizontally, 18 % down from the monitor's top.
ScreenPoint bar_position(const ScreenRect& monitor, int window_outer_width);
// The capture window's height for a requested one: 120 to 560.
int clamp_capture_height(double requested);

// Positions, shows and focuses the capture window and sends it "qm://bar-shown"; does nothing
// while quitting or without a capture window.
void show_command_bar(AppHandle& app, std::string_view mode);

// Registers one global shortcut, releasing `previous` first (and taking it back when the new
// one is refused). Answers the user's message on failure.
std::optional<std::string> register_shortcut(AppHandle& app, std::string_view text,
                                             const std::optional<std::string>& previous);
// Start-up: registers the capture, then the switch shortcut; failures are printed and kept in
// `shortcut_errors`.
void register_startup_shortcuts(AppHandle& app);
// A press of a registered combination.
void handle_global_shortcut(AppHandle& app, const ShortcutCombo& pressed);

// The settings view as JSON text.
std::string settings_view(AppHandle& app, AppState& state);
CommandResult<std::string> change_shortcut(AppHandle& app, AppState& state, std::string_view which,
                                           std::string_view text);

// The tutorial note shown in the settings view.
inline constexpr const char* kTutorialSettingsNote =
    "This is the tutorial, with example data in a database of its own: nothing you do here "
    "touches your own data. The global shortcuts are the same as in your own workspace and work "
    "with the example data; change them there. Closing the window takes you back to your own "
    "workspace.";

}  // namespace qm::app
