#pragma once
// The active context: making a context the active one (remembered in device.json, announced to
// every window) and forgetting one that is gone or was put away.
#include <optional>
#include <string>

#include "base/core_error.h"
#include "runtime/app_handle.h"
#include "runtime/command_error.h"
#include "store/store.h"

namespace qm::app {

// Stores the id (store_active_context); a save failure answers {code "shell", that text} and
// nothing more happens. Otherwise emits "qm://active-changed" with the id as a JSON string to
// every window (a failed emission is ignored) and brings the main window forward.
CommandStatus set_active_context(AppHandle& app, AppState& state, const std::string& id);

// Makes the context the active one (device.json, "qm://active-changed", the main window). A
// switch that cannot be saved did not happen: the running copy keeps the previous context.
CommandStatus switch_active_context(AppHandle& app, AppState& state, const std::string& id);

// Whether a remembered active context is still worth keeping. Only a context that is gone
// (deleted or never there) or archived is to be forgotten; a read that fails for another reason
// (a busy or failing vault) keeps it, with that failure to report.
struct ActiveContextVerdict {
  bool forget = false;
  std::optional<CoreError> read_error;
};
ActiveContextVerdict judge_active_context(store::Store& store, const std::string& id);

// Forgets the active context when judge_active_context says so.
void forget_archived_active_context(AppState& state);

// Clears the active context, and saves device.json, only while it is still `id`: a switch made
// after the judgement is the user's newer choice and stays. A failure to save is ignored.
// Answers whether it cleared.
bool clear_active_context_if(AppState& state, const std::string& id);

}  // namespace qm::app
