#pragma once
// The settings view: the device's shortcuts and their failures, launch at login, the vault, the
// device and the version, and the tutorial's note.
#include <string>

#include "runtime/app_handle.h"
#include "runtime/command_error.h"

namespace qm::app {

// The tutorial note shown in the settings view.
inline constexpr const char* kTutorialSettingsNote =
    "This is the tutorial, with example data in a database of its own: nothing you do here "
    "touches your own data. The global shortcuts are the same as in your own workspace and work "
    "with the example data; change them there. Closing the window takes you back to your own "
    "workspace.";

// The settings view as JSON text.
std::string settings_view(AppHandle& app, AppState& state);

// Turns launch at login on or off (refused in the tutorial) and answers the settings view.
CommandResult<std::string> change_autostart(AppHandle& app, AppState& state, bool enabled);

// Shows the vault's database file in the file manager.
CommandStatus reveal_vault(Shell& shell, const AppState& state);

}  // namespace qm::app
