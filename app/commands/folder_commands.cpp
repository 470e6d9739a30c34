// Folders of contexts.
#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/folders/folder.h"

namespace qm::app {

namespace {

Reply folder_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_command_result(services::list_folders(*state->store), services::write_folders);
}

}  // namespace

void register_folder_commands(CommandTable& table) {
  table.add("folder_list", folder_list);
}

}  // namespace qm::app
