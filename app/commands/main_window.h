#pragma once
// The guard of the commands that only the main window may use (proposals, the search model's
// download and the index rebuild): another window gets proposal_not_here; before start-up has
// registered the state the answer is a bare text.
#include <memory>

#include "commands/command.h"

namespace qm::app {

inline Result<std::shared_ptr<AppState>, Reply> require_main_window(CommandCall& call) {
  if (call.window() != "main") {
    return make_err(reply_error(
        CommandError{"proposal_not_here", "proposals can only be managed from the main window"}));
  }
  auto state = call.app().app_state();
  if (!state) return make_err(reply_bridge(BridgeError{"the vault is not open"}));
  return state;
}

}  // namespace qm::app

// Declares `decl` as the AppState of a main-window call, or returns the guard's answer.
#define QM_MAIN_WINDOW(decl, call)                       \
  auto qm_guard_ = ::qm::app::require_main_window(call); \
  if (!qm_guard_.ok()) return qm_guard_.error();         \
  decl = std::move(qm_guard_).value()
