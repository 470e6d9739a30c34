// The change feed and the revision history.
#include <array>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "store/changes.h"
#include "store/revisions.h"

namespace qm::app {

namespace {

// The kinds of things that revisions, links, references and the trash name, by their text.
enum class EntityKind { Context, Entry, Capture, Ref, Checkpoint, Exploration, ExplorationNote };
constexpr std::array<decode::EnumCode<EntityKind>, 7> kEntityKinds = {{
    {"context", EntityKind::Context},
    {"entry", EntityKind::Entry},
    {"capture", EntityKind::Capture},
    {"ref", EntityKind::Ref},
    {"checkpoint", EntityKind::Checkpoint},
    {"exploration", EntityKind::Exploration},
    {"exploration_note", EntityKind::ExplorationNote},
}};

std::string_view entity_kind_text(EntityKind k) {
  return kEntityKinds[static_cast<size_t>(k)].code;
}

Reply changes_since(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(int64_t after, extract_integer_argument<int64_t>(call, "after"));
  auto r = store::changes_since_json(*state->store, after);
  if (!r.ok()) return reply_core_error(r.error());
  return reply_json(std::move(r).value());
}

Reply change_seq(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_i64(store::change_seq(*state->store));
}

Reply revision_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(EntityKind kind, extract_enum_argument<EntityKind>(call, "entity_type", kEntityKinds));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  auto r = store::revision_list_json(*state->store, entity_kind_text(kind), id);
  if (!r.ok()) return reply_core_error(r.error());
  return reply_json(std::move(r).value());
}

}  // namespace

void register_store_commands(CommandTable& table) {
  table.add("changes_since", changes_since);
  table.add("change_seq", change_seq);
  table.add("revision_list", revision_list);
}

}  // namespace qm::app
