// Bringing a context's or a thought's text back from one of its revisions.
#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/entries/revision_restore.h"

namespace qm::app {

namespace {

Reply revision_restore(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string revision_id, extract_text_argument(call, "revision_id"));
  return reply_unit(services::restore_revision(*state->store, revision_id));
}

}  // namespace

void register_revision_commands(CommandTable& table) {
  table.add("revision_restore", revision_restore);
}

}  // namespace qm::app
