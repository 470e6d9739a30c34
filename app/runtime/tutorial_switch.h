#pragma once
// Entering, leaving and resetting the tutorial. Each is a relaunch through the quit sequence,
// as the tutorial runs on a vault and a page store of its own.
#include "runtime/app_handle.h"
#include "runtime/command_error.h"

namespace qm::app {

// From the user's own workspace into the tutorial; `restart` starts its example data afresh.
CommandStatus enter_tutorial(AppHandle& app, AppState& state, bool restart);
// From the tutorial back to the user's own workspace.
CommandStatus exit_tutorial(AppHandle& app, AppState& state);
// From inside the tutorial, its example data afresh.
CommandStatus reset_tutorial(AppHandle& app, AppState& state);

}  // namespace qm::app
