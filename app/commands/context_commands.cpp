// The working contexts: creating, switching, reading, saving, finishing, filing and deleting
// them, their lists and summaries, and the head of one context.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.h"
#include "commands/context_helpers.h"
#include "commands/dispatch.h"
#include "runtime/active_context.h"
#include "runtime/device_settings.h"
#include "services/contexts/context_edits.h"
#include "services/contexts/context_head.h"
#include "services/contexts/context_service.h"
#include "services/contexts/context_summary.h"

namespace qm::app {

using services::Context;

// This sits outside the unnamed namespace because context_helpers.h declares it for other command
// groups. The handlers below stay private to this file and are reached through the table.
Reply respond_context(const CoreResult<Context>& r) {
  return reply_command_result(r, services::write_context_json);
}

namespace {

// Only the title is read with the required reader; the other three stay unset when absent. Fields
// are read in order, so the first one that fails to decode is the one reported.
decode::Decoded<services::NewContext> decode_new_context(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "NewContext"));
  services::NewContext n;
  QM_TRY_ASSIGN(n.title, f.text("title"));
  QM_TRY_ASSIGN(n.description, f.opt_text("description"));
  QM_TRY_ASSIGN(n.parent_id, f.opt_text("parent_id"));
  QM_TRY_ASSIGN(n.folder_id, f.opt_text("folder_id"));
  return n;
}

// Each field goes through an optional reader, so a patch can carry just the fields being edited.
// That includes the title, which decode_new_context requires.
decode::Decoded<services::ContextPatch> decode_patch(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "ContextPatch"));
  services::ContextPatch p;
  QM_TRY_ASSIGN(p.title, f.opt_text("title"));
  QM_TRY_ASSIGN(p.description, f.opt_text("description"));
  QM_TRY_ASSIGN(p.current_state, f.opt_text("current_state"));
  QM_TRY_ASSIGN(p.next_action, f.opt_text("next_action"));
  QM_TRY_ASSIGN(p.scratchpad, f.opt_text("scratchpad"));
  QM_TRY_ASSIGN(p.outcome, f.opt_text("outcome"));
  // The revision travels inside the patch, so autosave_context receives it together with the edits
  // and not as a separate argument.
  QM_TRY_ASSIGN(p.expected_rev, f.opt_integer<int64_t>("expected_rev"));
  return p;
}

decode::Decoded<services::FinishContext> decode_finish(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "FinishContext"));
  services::FinishContext in;
  // `how` is the one required field: a finish must say which store::Finished value applies, while
  // the outcome and the checkpoint note may be left out.
  QM_TRY_ASSIGN(in.how, f.enumeration<store::Finished>("how"));
  QM_TRY_ASSIGN(in.outcome, f.opt_text("outcome"));
  QM_TRY_ASSIGN(in.checkpoint_note, f.opt_text("checkpoint_note"));
  return in;
}

decode::Decoded<services::ContextFilter> decode_filter(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "ContextFilter"));
  services::ContextFilter filter;
  // This stays an optional and is not defaulted to false, so list_contexts can tell "not given"
  // from an explicit false.
  QM_TRY_ASSIGN(filter.finished, f.opt_boolean("finished"));
  return filter;
}

// Answers the context after making it the active one, or the switch's failure.
Reply switch_and_answer(CommandCall& call, AppState& state, const Context& ctx) {
  // The switch comes before the reply, so a context is never answered as switched to when the
  // switch failed. Only the id is handed over; the reply is written from the `ctx` obtained
  // earlier, not from a fresh read after the switch.
  CommandStatus switched = switch_active_context(call.app(), state, ctx.id);
  if (!switched.ok()) return reply_error(switched.error());
  return respond_context(ctx);
}

Reply context_create(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto input, extract_record_argument(call, "input", decode_new_context));
  return respond_context(services::create_context(*state->store, input));
}

Reply context_create_and_switch(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string title, extract_text_argument(call, "title"));
  // Creation has to come first because the switch needs the new id. If creation fails the function
  // returns here, and the active context is left as it was.
  auto ctx = services::create_top_level_context(*state->store, title);
  if (!ctx.ok()) return reply_core_error(ctx.error());
  return switch_and_answer(call, *state, ctx.value());
}

Reply context_switch(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string to, extract_text_argument(call, "to"));
  // This check does two jobs: it refuses a context that must not become active before anything is
  // switched, and it supplies the Context that switch_and_answer puts in the reply.
  auto ctx = services::ensure_context_writable_locked(*state->store, to);
  if (!ctx.ok()) return reply_core_error(ctx.error());
  return switch_and_answer(call, *state, ctx.value());
}

Reply context_get(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The store's result goes straight to respond_context, so a failed lookup and a found context
  // leave by the same path. No switch is involved.
  return respond_context(services::get_context_locked(*state->store, id));
}

Reply context_autosave(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(auto patch, extract_record_argument(call, "patch", decode_patch));
  // `settle` is a required argument beside the patch and not a field of it, so every autosave call
  // has to state it.
  QM_ARG(bool settle, extract_bool_argument(call, "settle"));
  return respond_context(services::autosave_context(*state->store, id, patch, settle));
}

Reply context_finish(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(auto input, extract_record_argument(call, "input", decode_finish));
  // Finishing answers with the context the service returns, so the caller can refresh from the
  // reply without a second read. Reopening does the same.
  return respond_context(services::finish_context(*state->store, id, input));
}

Reply context_reopen(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return respond_context(services::reopen_context(*state->store, id));
}

Reply context_archive(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  auto ctx = services::archive_context(*state->store, id);
  if (!ctx.ok()) return reply_core_error(ctx.error());
  // This must follow a successful archive. It receives the state but not the id, so it has to work
  // out from the state itself whether the active context is affected; a failed archive returns
  // above and never reaches it.
  forget_archived_active_context(*state);
  return respond_context(ctx);
}

Reply context_restore(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Restoring has a result type and writer of its own, so its reply is not shaped like the plain
  // context that context_archive answers.
  return reply_command_result(services::restore_context(*state->store, id),
                              services::write_restore_result);
}

Reply context_set_folder(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // A missing folder is not an argument error: the empty optional is passed on, and
  // set_context_folder decides what it means.
  QM_ARG(auto folder_id, extract_opt_text_argument(call, "folder_id"));
  return respond_context(services::set_context_folder(*state->store, id, folder_id));
}

Reply context_delete(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Nothing is left to describe after a removal, so success carries no context, unlike the other
  // edits here.
  return reply_unit(services::remove_context(*state->store, id));
}

Reply context_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // The filter record goes through the extractor for required records although its one field is
  // optional. A caller with no preference sends a record without `finished`.
  QM_ARG(auto filter, extract_record_argument(call, "filter", decode_filter));
  return reply_command_result(services::list_contexts(*state->store, filter),
                              services::write_context_summaries);
}

Reply context_summaries(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto ids, extract_text_list_argument(call, "ids"));
  // An empty request has a known answer, so the store is not queried. The literal is an empty JSON
  // array, which keeps the reply a list in both cases.
  if (ids.empty()) return reply_json("[]");
  return reply_command_result(services::context_summaries(*state->store, ids),
                              services::write_context_summaries);
}

Reply context_head(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The head has its own loader and writer; it is not cut out of the JSON that context_get
  // produces.
  return reply_command_result(services::load_context_head(*state->store, id),
                              services::write_context_head);
}

}  // namespace

// Each name must appear in all_command_names() and be added once, or CommandTable::add aborts the
// program. A new command therefore needs an entry in that list as well as a line here.
void register_context_commands(CommandTable& table) {
  table.add("context_create", context_create);
  table.add("context_create_and_switch", context_create_and_switch);
  table.add("context_switch", context_switch);
  table.add("context_get", context_get);
  table.add("context_autosave", context_autosave);
  table.add("context_finish", context_finish);
  table.add("context_reopen", context_reopen);
  table.add("context_archive", context_archive);
  table.add("context_restore", context_restore);
  table.add("context_set_folder", context_set_folder);
  table.add("context_delete", context_delete);
  table.add("context_list", context_list);
  table.add("context_summaries", context_summaries);
  table.add("context_head", context_head);
}

}  // namespace qm::app
