// Checkpoints of a context and the resume brief built on the newest one.
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/context_helpers.h"
#include "commands/dispatch.h"
#include "services/contexts/checkpoint_service.h"
#include "services/contexts/resume_brief.h"

namespace qm::app {

namespace {

using services::RestorableField;

// Codes keep their order and repeats are kept too; nothing is sorted or merged here. An empty
// array gives an empty list, which is passed on to the service.
decode::Decoded<std::vector<RestorableField>> decode_fields(const json::Value& v) {
  if (!v.is_array()) return make_err(decode::invalid_type(v, "a sequence"));
  std::vector<RestorableField> out;
  for (const json::Value& item : v) {
    // One item that cannot be decoded fails the whole list, so a restore never runs on just the
    // fields that could be read.
    QM_TRY_ASSIGN(RestorableField f, decode::enumeration<RestorableField>(item));
    out.push_back(f);
  }
  return out;
}

Reply checkpoint_create(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  QM_ARG(auto kind, extract_enum_argument<store::CheckpointKind>(call, "kind"));
  // Required even when there is nothing to say: an empty text is accepted here, a missing key is
  // not.
  QM_ARG(std::string note, extract_text_argument(call, "note"));
  auto made = services::create_checkpoint(*state->store, context_id, kind, note);
  if (!made.ok()) return reply_core_error(made.error());
  // Success may come without a checkpoint, and the page then gets null rather than an error. This
  // middle case is why the command does not use reply_command_result, whose writer would be handed
  // the optional value itself.
  if (!made.value()) return reply_null();
  json::Writer w;
  services::write_checkpoint_json(w, *made.value());
  return reply_json(w.take());
}

Reply checkpoint_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  // The list is written as summaries. A checkpoint in the form that checkpoint_create answers with
  // comes from checkpoint_get.
  return reply_command_result(services::list_checkpoints(*state->store, context_id),
                              services::write_checkpoint_summaries);
}

Reply checkpoint_get(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_command_result(services::get_checkpoint_locked(*state->store, id),
                              services::write_checkpoint_json);
}

Reply checkpoint_restore_fields(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(auto fields, extract_record_argument(call, "fields", decode_fields));
  // The id names a checkpoint, but the reply is the context whose fields were restored.
  return respond_context(services::restore_checkpoint_fields(*state->store, id, fields));
}

Reply resume_brief(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // Takes the id of the context, not of a checkpoint.
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  return reply_command_result(services::load_resume_brief(*state->store, context_id),
                              services::write_resume_brief);
}

}  // namespace

void register_checkpoint_commands(CommandTable& table) {
  table.add("checkpoint_create", checkpoint_create);
  table.add("checkpoint_list", checkpoint_list);
  table.add("checkpoint_get", checkpoint_get);
  table.add("checkpoint_restore_fields", checkpoint_restore_fields);
  table.add("resume_brief", resume_brief);
}

}  // namespace qm::app
