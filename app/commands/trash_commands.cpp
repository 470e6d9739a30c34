// Recently deleted: the list of tombstoned things, the restore of one deletion's group, and the
// newest thought deletion of a context.
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/trash/trash.h"

namespace qm::app {

namespace {

using store::EntityType;

// Lists deleted things, restores one of them and finds a context's latest thought deletion, each
// through one call of the trash service. The caller names what to restore by its entity type and
// id together.
Reply trash_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_command_result(services::trash_list(*state->store), services::write_deleted_items);
}

Reply trash_restore(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // The inner parentheses keep the comma between the two template arguments inside one macro
  // argument; without them the preprocessor would split the expression there. The code form is
  // chosen explicitly, whereas revision_list takes the extractor's default.
  QM_ARG(EntityType kind, (extract_enum_argument<EntityType, decode::CodeForm::StringOrUnitMap>(
                              call, "entity_type")));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_unit(services::trash_restore(*state->store, kind, id));
}

Reply entry_latest_deletion(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  return reply_command_result(services::entry_latest_deletion(*state->store, context_id),
                              services::write_opt_deleted_item);
}

}  // namespace

void register_trash_commands(CommandTable& table) {
  table.add("trash_list", trash_list);
  table.add("trash_restore", trash_restore);
  table.add("entry_latest_deletion", entry_latest_deletion);
}

}  // namespace qm::app
