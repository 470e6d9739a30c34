// Thoughts: adding, listing, editing, states, answers, marks, deletion and moves.
#include "commands/command.h"
#include "commands/dispatch.h"
#include "commands/entry_args.h"
#include "services/entries/entry_edit.h"
#include "services/entries/entry_move.h"
#include "services/entries/entry_service.h"

namespace qm::app {

namespace {

using services::Entry;

// Shared by the commands that answer a single entry, so edits, marks, answers and moves all reply
// in one shape.
Reply respond_entry(const CoreResult<Entry>& r) {
  return reply_command_result(r, services::write_entry_json);
}

Reply entry_add(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // The target context is a field of the input record, so there is no separate context_id argument
  // as in entry_list.
  QM_ARG(auto input, extract_record_argument(call, "input", decode_new_entry));
  return respond_entry(services::add_entry(*state->store, input));
}

Reply entry_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  return reply_command_result(services::list_entries(*state->store, context_id),
                              services::write_entry_list_json);
}

Reply entry_list_by_kind(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // All three arguments are optional and are passed on as given, leaving the meaning of a missing
  // one to the service. The outer parentheses protect the comma in the template arguments from the
  // macro.
  QM_ARG(auto kind, (extract_opt_enum_argument<store::EntryKind, kAnyForm>(call, "kind")));
  QM_ARG(auto entry_state,
         (extract_opt_enum_argument<store::EntryState, kAnyForm>(call, "entry_state")));
  QM_ARG(auto limit, extract_opt_integer_argument<int64_t>(call, "limit"));
  // These entries are not tied to one requested context, so the writer is the one that includes
  // the context, unlike in entry_list.
  return reply_command_result(
      services::list_entries_by_kind(*state->store, kind, entry_state, limit),
      services::write_entries_with_context_json);
}

Reply entry_list_marked(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto limit, extract_opt_integer_argument<int64_t>(call, "limit"));
  // The marked list uses the same writer as the list by kind, so a caller can treat both replies
  // alike.
  return reply_command_result(services::list_entries_marked(*state->store, limit),
                              services::write_entries_with_context_json);
}

Reply entry_update(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The patch may leave fields out, and it may carry an expected_rev, which reaches update_entry
  // along with the edits.
  QM_ARG(auto patch, extract_record_argument(call, "patch", decode_entry_patch));
  return respond_entry(services::update_entry(*state->store, id, patch));
}

Reply entry_set_state(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Required here, though the list by kind takes it as an optional filter. The local is called
  // entry_state because `state` already holds the application state.
  QM_ARG(auto entry_state,
         (extract_enum_argument<store::EntryState, kAnyForm>(call, "entry_state")));
  // An answer may accompany the state change in the same call, so both reach the service together.
  // When one is sent, decode_answer demands its kind and its body.
  QM_ARG(auto answer, extract_opt_record_argument(call, "answer", decode_answer));
  return respond_entry(services::set_entry_state(*state->store, id, entry_state, answer));
}

Reply entry_set_in_progress(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The caller sends the wanted value and does not ask for a toggle, so a repeated call asks for
  // the same result. entry_set_considered works the same way.
  QM_ARG(bool flag, extract_bool_argument(call, "in_progress"));
  return respond_entry(services::set_entry_in_progress(*state->store, id, flag));
}

Reply entry_set_considered(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(bool flag, extract_bool_argument(call, "considered"));
  return respond_entry(services::set_entry_considered(*state->store, id, flag));
}

Reply entry_answer(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // Only the question and a text are taken. A caller that wants to choose the answer's kind goes
  // through entry_set_state, whose answer record has one.
  QM_ARG(std::string question_id, extract_text_argument(call, "question_id"));
  QM_ARG(std::string body, extract_text_argument(call, "body"));
  return respond_entry(services::answer_question(*state->store, question_id, body));
}

Reply entry_delete(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Success carries no entry, since the deleted one is not sent back.
  return reply_unit(services::delete_entry(*state->store, id));
}

Reply entry_move(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The argument key is to_context_id, while the local is just `to`; renaming the key would break
  // callers.
  QM_ARG(std::string to, extract_text_argument(call, "to_context_id"));
  return respond_entry(services::move_entry(*state->store, id, to));
}

Reply entry_restore_moved(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Takes no destination, unlike entry_move: the service has to determine from the id alone where
  // the entry goes back to.
  return respond_entry(services::restore_moved_entry(*state->store, id));
}

}  // namespace

// The strings are the names the front end sends, matched byte for byte. Each must be listed in
// all_command_names() and added once, or startup aborts.
void register_entry_commands(CommandTable& table) {
  table.add("entry_add", entry_add);
  table.add("entry_list", entry_list);
  table.add("entry_list_by_kind", entry_list_by_kind);
  table.add("entry_list_marked", entry_list_marked);
  table.add("entry_update", entry_update);
  table.add("entry_set_state", entry_set_state);
  table.add("entry_set_in_progress", entry_set_in_progress);
  table.add("entry_set_considered", entry_set_considered);
  table.add("entry_answer", entry_answer);
  table.add("entry_delete", entry_delete);
  table.add("entry_move", entry_move);
  table.add("entry_restore_moved", entry_restore_moved);
}

}  // namespace qm::app
