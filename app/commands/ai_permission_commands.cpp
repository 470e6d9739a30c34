// A context's AI switch and the destinations its material may be sent to.
#include "ai/conversion_run.h"
#include "commands/ai_call.h"
#include "commands/dispatch.h"
#include "services/conversion/ai_permission.h"

namespace qm::app {

namespace {

Reply ai_setting(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  // The lock lives until the handler returns, so the existence check and the read below run on one
  // connection under the same lock.
  store::ReadLock lock(*c.state->store);
  // The lambda gives QM_TRY a CoreResult to return early from, which the handler, returning a
  // Reply, cannot offer. A failed existence check skips the read and reaches the reply as an
  // error.
  auto setting = [&]() -> CoreResult<services::AiSetting> {
    QM_TRY(services::ensure_context_exists(lock.conn(), context_id));
    return services::read_context_ai_setting(lock.conn(), context_id);
  }();
  return reply_command_result(setting, services::write_ai_setting);
}

Reply ai_set_enabled(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  QM_ARG(bool enabled, extract_bool_argument(call, "enabled"));
  return reply_command_result(
      services::set_context_ai_enabled(*c.state->store, context_id, enabled),
      services::write_ai_setting);
}

Reply ai_destination_allow(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  QM_ARG(std::string connection_id, extract_text_argument(call, "connection_id"));
  QM_ARG(bool confirm, extract_bool_argument(call, "confirm_local_network"));
  // The page sends just a connection id. The destination is worked out from this device's saved
  // settings, and a connection that is unknown or does not resolve is answered before the store is
  // touched.
  auto d = connection_destination_by_id(*c.state, *c.ai, connection_id);
  if (!d.ok()) return reply_coded(d.error());
  return reply_command_result(services::allow_ai_destination(
                                  *c.state->store, ai::core_destination(*d), context_id, confirm),
                              services::write_ai_grant);
}

Reply ai_destination_revoke(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(std::string grant_id, extract_text_argument(call, "grant_id"));
  // The grant id is enough here: no connection is looked up, so a grant can be revoked after its
  // connection was deleted from this device.
  return reply_unit(services::revoke_ai_destination(*c.state->store, grant_id));
}

}  // namespace

void register_ai_permission_commands(CommandTable& table) {
  table.add("ai_setting", ai_setting);
  table.add("ai_set_enabled", ai_set_enabled);
  table.add("ai_destination_allow", ai_destination_allow);
  table.add("ai_destination_revoke", ai_destination_revoke);
}

}  // namespace qm::app
