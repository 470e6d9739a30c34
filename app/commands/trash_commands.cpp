// Recently deleted: the list of tombstoned things, the restore of one deletion's group, and the
// newest thought deletion of a context.
#include <array>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/trash/trash.h"

namespace qm::app {

namespace {

using store::EntityType;

constexpr std::array<decode::EnumCode<EntityType>, 7> kEntityTypes = {{
    {"context", EntityType::Context},
    {"entry", EntityType::Entry},
    {"capture", EntityType::Capture},
    {"ref", EntityType::Ref},
    {"checkpoint", EntityType::Checkpoint},
    {"exploration", EntityType::Exploration},
    {"exploration_note", EntityType::ExplorationNote},
}};

// The kind as a string, or as an object whose one key is the kind and whose value is null (the
// form a unit enumeration takes when it is written as a map).
decode::Decoded<EntityType> decode_entity_type(const json::Value& v) {
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    return decode::enumeration<EntityType>(json::Value(v.begin().key()), kEntityTypes);
  }
  return decode::enumeration<EntityType>(v, kEntityTypes);
}

Reply trash_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_command_result(services::trash_list(*state->store), services::write_deleted_items);
}

Reply trash_restore(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(EntityType kind,
         detail::required_argument<EntityType>(call, "entity_type", decode_entity_type));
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
