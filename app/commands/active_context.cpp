/*
 * Saves the choice before announcing it, so a failed save returns early and no window hears of a
 * context that was not stored.
 */
#include "commands/active_context.h"

#include "json/json.h"

namespace qm::app {

CommandStatus set_active_context(AppHandle& app, AppState& state, const std::string& id) {
  if (auto err = store_active_context(state, id)) return make_err(shell_error(std::move(*err)));
  std::string payload;
  json::append_escaped(payload, id);
  (void)emit_app_event(app, "qm://active-changed", payload);
  show_main_window(app);
  return {};
}

}  // namespace qm::app
