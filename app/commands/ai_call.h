#pragma once
// What every AI command shares: the main-window guard, the running AI settings and a
// connection of this device turned into the destination its requests go to.
#include <memory>
#include <string_view>

#include "ai/connection.h"
#include "commands/command.h"
#include "runtime/ai_state.h"

namespace qm::app {

struct AiCall {
  std::shared_ptr<AppState> state;
  std::shared_ptr<AiState> ai;
};

// Every AI command answers only the main window, and only once the vault is open.
Result<AiCall, Reply> ai_command_guard(CommandCall& call);

// The same, for the commands that also need the AI gateway.
Result<AiCall, Reply> ai_gateway_guard(CommandCall& call);

Reply reply_coded(const ai::CodedError& e);

AiDeviceSettings ai_settings_snapshot(AppState& state);
// ai_connection_unknown "that connection is not set up on this computer"
const ai::CodedError& unknown_connection_error();
ai::CodedResult<Connection> find_connection(AppState& state, std::string_view id);
// The connection found, then resolved with the run's test address (the confirmation rule
// included); the errors of both unchanged.
ai::CodedResult<ai::Destination> connection_destination_by_id(AppState& state, const AiState& ai,
                                                              std::string_view connection_id);

}  // namespace qm::app

#define QM_AI_GUARD(name, call) QM_AI_GUARD_WITH(name, call, ai_command_guard)
#define QM_AI_GATEWAY_GUARD(name, call) QM_AI_GUARD_WITH(name, call, ai_gateway_guard)
#define QM_AI_GUARD_WITH(name, call, guard)            \
  auto name##_guard = ::qm::app::guard(call);          \
  if (!name##_guard.ok()) return name##_guard.error(); \
  ::qm::app::AiCall name = std::move(name##_guard).value()
