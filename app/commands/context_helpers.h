#pragma once
// What the commands of several groups share about contexts: the reply of a context, switching
// the active context, and the check that forgets an active context that was put away.
#include <string>

#include "base/core_error.h"
#include "commands/app_handle.h"
#include "commands/command.h"
#include "commands/command_error.h"
#include "services/contexts/context.h"

namespace qm::app {

// The context's JSON, or the CommandError of the failure.
Reply respond_context(const CoreResult<services::Context>& r);

// Makes the context the active one (device.json, "qm://active-changed", the main window). A
// switch that cannot be saved did not happen: the running copy keeps the previous context.
CommandStatus switch_active_context(AppHandle& app, AppState& state, const std::string& id);

// Forgets the active context when it is archived, deleted or gone. A passing database failure
// while reading it keeps it: the user's place is not dropped for a busy vault.
void forget_archived_active_context(AppState& state);

}  // namespace qm::app
