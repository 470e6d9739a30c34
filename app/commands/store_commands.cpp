// The change feed and the revision history.
#include "commands/command.h"
#include "commands/dispatch.h"
#include "store/changes.h"
#include "store/codecs.h"
#include "store/revisions.h"

namespace qm::app {

namespace {

// Lets the front end follow changes in the store and list the revisions of one entity. The store
// functions return finished JSON text, so the handlers pass it on without a writer and convert
// only the error.
Reply changes_since(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(int64_t after, extract_integer_argument<int64_t>(call, "after"));
  auto r = store::changes_since_json(*state->store, after);
  if (!r.ok()) return reply_core_error(r.error());
  return reply_json(std::move(r).value());
}

Reply change_seq(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // A plain number with no error branch, unlike the two JSON reads.
  return reply_i64(store::change_seq(*state->store));
}

Reply revision_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(store::EntityType kind, extract_enum_argument<store::EntityType>(call, "entity_type"));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The argument is decoded to the enum and then turned back into its code, so only the code of a
  // known entity type reaches the query, never the caller's raw text.
  auto r = store::revision_list_json(*state->store, store::code_of(kind), id);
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
