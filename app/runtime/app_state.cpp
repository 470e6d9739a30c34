/*
 * Reads and changes the active context under the settings lock; a change is saved before the lock
 * is released, so concurrent changes reach the file in order.
 */
#include "runtime/app_state.h"

namespace qm::app {

std::optional<std::string> active_context_id(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  return state.settings.active_context_id;
}

CoreStatus store_active_context(AppState& state, const std::optional<std::string>& id) {
  std::lock_guard lock(state.settings_mutex);
  state.settings.active_context_id = id;
  return save_device_settings(state.settings, state.device_path);
}

}  // namespace qm::app
