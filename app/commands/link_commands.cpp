// Links between thoughts, contexts, captures, references and checkpoints.
#include "commands/command.h"
#include "commands/dispatch.h"
#include "commands/entry_args.h"
#include "services/entries/link_service.h"

namespace qm::app {

namespace {

// Adds and removes links and lists the links of one context, each through a single service call on
// the store. Adding takes a whole record, decoded by the shared decode_new_link, and answers with
// the link; removal needs only the link's id and returns no value. The listing uses a separate
// writer, since it returns link views and not plain links.
Reply link_add(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto input, extract_record_argument(call, "input", decode_new_link));
  return reply_command_result(services::add_link(*state->store, input), services::write_link_json);
}

Reply link_remove(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_unit(services::remove_link(*state->store, id));
}

Reply link_list_for_context(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  return reply_command_result(services::list_links_for_context(*state->store, context_id),
                              services::write_link_views_json);
}

}  // namespace

void register_link_commands(CommandTable& table) {
  table.add("link_add", link_add);
  table.add("link_remove", link_remove);
  table.add("link_list_for_context", link_list_for_context);
}

}  // namespace qm::app
