#pragma once
// Making a context the active one: remembered in device.json, announced to every window.
#include <string>

#include "commands/app_handle.h"
#include "commands/command_error.h"

namespace qm::app {

// Stores the id (store_active_context); a save failure answers {code "shell", that text} and
// nothing more happens. Otherwise emits "qm://active-changed" with the id as a JSON string to
// every window (a failed emission is ignored) and brings the main window forward.
CommandStatus set_active_context(AppHandle& app, AppState& state, const std::string& id);

}  // namespace qm::app
