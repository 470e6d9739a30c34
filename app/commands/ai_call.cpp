/*
 * Leads a command from the window that sent it to the destination its requests use. The guards
 * hand out shared pointers, which keep the app and AI state alive while a handler runs. Connection
 * lookups then work on a copy of the settings taken under the mutex, so address resolution runs
 * without that lock.
 */
#include "commands/ai_call.h"

#include <mutex>

namespace qm::app {

Result<AiCall, Reply> ai_command_guard(CommandCall& call) {
  if (call.window() != "main") {
    return make_err(reply_error({"ai_not_here", "AI can only be used from the main window"}));
  }
  AiCall c{call.app().app_state(), call.app().get<AiState>()};
  if (!c.state || !c.ai) return make_err(Reply{ReplyKind::Text, "the vault is not open"});
  return c;
}

Result<AiCall, Reply> ai_gateway_guard(CommandCall& call) {
  auto c = ai_command_guard(call);
  if (c.ok() && !c.value().ai->gateway)
    return make_err(Reply{ReplyKind::Text, "the vault is not open"});
  return c;
}

Reply reply_coded(const ai::CodedError& e) {
  return reply_error({e.code, e.message});
}

AiDeviceSettings ai_settings_snapshot(AppState& state) {
  // The returned copy is built before the lock is released.
  std::lock_guard lock(state.settings_mutex);
  return state.settings.ai;
}

const ai::CodedError& unknown_connection_error() {
  static const ai::CodedError e{"ai_connection_unknown",
                                "that connection is not set up on this computer"};
  return e;
}

ai::CodedResult<Connection> find_connection(AppState& state, std::string_view id) {
  AiDeviceSettings snap = ai_settings_snapshot(state);
  for (Connection& c : snap.connections) {
    // Moving the match out costs the running settings nothing, because the loop walks this call's
    // own snapshot.
    if (c.id == id) return std::move(c);
  }
  return make_err(unknown_connection_error());
}

ai::CodedResult<ai::Destination> connection_destination_by_id(AppState& state, const AiState& ai,
                                                              std::string_view connection_id) {
  auto c = find_connection(state, connection_id);
  if (!c.ok()) return make_err(std::move(c).error());
  return ai::resolve_connection_destination(c.value(), ai.base_url_override);
}

}  // namespace qm::app
