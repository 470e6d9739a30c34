// Folders of contexts.
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/folders/folder.h"

namespace qm::app {

namespace {

// Puts the folder service behind named commands: a handler takes the app state and its arguments
// from the call, hands them to one service function on the shared store, and turns the result into
// a reply. Create, rename and move answer with the resulting folder through this helper, so their
// replies have the same shape; listing writes the whole set and deletion carries no value. The
// rules on names and nesting are not checked here but left to the service.
Reply respond_folder(const CoreResult<services::Folder>& r) {
  return reply_command_result(r, services::write_folder);
}

// A missing or mistyped name ends the decoding with an error, so no half-filled NewFolder gets to
// create_folder; parent_id may be absent and then stays an empty optional.
decode::Decoded<services::NewFolder> decode_new_folder(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "NewFolder"));
  services::NewFolder n;
  QM_TRY_ASSIGN(n.name, f.text("name"));
  QM_TRY_ASSIGN(n.parent_id, f.opt_text("parent_id"));
  return n;
}

Reply folder_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_command_result(services::list_folders(*state->store), services::write_folders);
}

Reply folder_create(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto input, extract_record_argument(call, "input", decode_new_folder));
  return respond_folder(services::create_folder(*state->store, input));
}

Reply folder_rename(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(std::string name, extract_text_argument(call, "name"));
  return respond_folder(services::rename_folder(*state->store, id, name));
}

// Without a parent_id the service receives an empty optional, so the absence of a parent is passed
// on rather than refused here.
Reply folder_move(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(auto parent_id, extract_opt_text_argument(call, "parent_id"));
  return respond_folder(services::move_folder(*state->store, id, parent_id));
}

Reply folder_delete(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_unit(services::delete_folder(*state->store, id));
}

}  // namespace

void register_folder_commands(CommandTable& table) {
  table.add("folder_list", folder_list);
  table.add("folder_create", folder_create);
  table.add("folder_rename", folder_rename);
  table.add("folder_move", folder_move);
  table.add("folder_delete", folder_delete);
}

}  // namespace qm::app
