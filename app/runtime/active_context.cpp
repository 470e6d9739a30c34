/*
 * Changes the active context in the running settings and device.json, and tells the windows about
 * a switch. Switching saves first and announces afterwards; forgetting judges the context against
 * the store, then clears it under settings_mutex.
 */
#include "runtime/active_context.h"

#include "json/json.h"
#include "services/contexts/context_service.h"

namespace qm::app {

CommandStatus set_active_context(AppHandle& app, AppState& state, const std::string& id) {
  if (auto saved = store_active_context(state, id); !saved.ok()) {
    return make_err(shell_error(std::move(saved).error().text));
  }
  std::string payload;
  json::append_escaped(payload, id);
  (void)emit_app_event(app, "qm://active-changed", payload);
  show_main_window(app);
  return {};
}

CommandStatus switch_active_context(AppHandle& app, AppState& state, const std::string& id) {
  // Read before the switch, since the old id is needed to undo a failed save.
  std::optional<std::string> before = active_context_id(state);
  CommandStatus r = set_active_context(app, state, id);
  if (!r.ok()) {
    std::lock_guard lock(state.settings_mutex);
    // Undone only while the failed id is still in place, so another switch made meanwhile is kept.
    if (state.settings.active_context_id == id) state.settings.active_context_id = before;
  }
  return r;
}

ActiveContextVerdict judge_active_context(store::Store& store, const std::string& id) {
  auto ctx = services::get_context_locked(store, id);
  if (ctx.ok()) return {ctx.value().archived_at.has_value(), std::nullopt};
  if (ctx.error().is_not_found()) return {true, std::nullopt};
  return {false, std::move(ctx).error()};
}

void forget_archived_active_context(AppState& state) {
  std::optional<std::string> active = active_context_id(state);
  if (!active) return;
  // The settings lock is not held while judging, so the id judged is passed on and compared again
  // before clearing.
  if (judge_active_context(*state.store, *active).forget) {
    (void)clear_active_context_if(state, *active);
  }
}

bool clear_active_context_if(AppState& state, const std::string& id) {
  std::lock_guard lock(state.settings_mutex);
  // With no active context the optional is empty and differs from every id, even an empty string.
  if (state.settings.active_context_id != id) return false;
  state.settings.active_context_id.reset();
  (void)save_device_settings(state.settings, state.device_path);
  return true;
}

}  // namespace qm::app
