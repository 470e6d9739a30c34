/*
 * Switches between the normal program and the tutorial by quitting and starting again with other
 * arguments; no data is touched here. Each command first checks the current mode and refuses with
 * an error, leaving the program running.
 */
#include "runtime/tutorial_switch.h"

#include "runtime/quit_sequence.h"
#include "runtime/tutorial_folder.h"

namespace qm::app {

CommandStatus enter_tutorial(AppHandle& app, AppState& state, bool restart) {
  if (state.tutorial_mode) return make_err(shell_error("The tutorial is already open."));
  if (!tutorial_supported()) {
    return make_err(shell_error("The tutorial is not available on this system."));
  }
  quit_and_relaunch(app, state, {restart ? "--tutorial-reset" : "--tutorial"});
  return {};
}

CommandStatus exit_tutorial(AppHandle& app, AppState& state) {
  if (!state.tutorial_mode) return make_err(shell_error("This is not the tutorial."));
  // No arguments means the new process gets no tutorial flag.
  quit_and_relaunch(app, state, {});
  return {};
}

// Unlike the overload that takes a base path, this one deletes nothing itself.
CommandStatus reset_tutorial(AppHandle& app, AppState& state) {
  if (!state.tutorial_mode) {
    return make_err(shell_error("Only the tutorial can be reset, from inside the tutorial."));
  }
  quit_and_relaunch(app, state, {"--tutorial-reset"});
  return {};
}

}  // namespace qm::app
