// Notebooks and their notes, the notebook lists, and where a notebook and its notes come from.
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/notebooks/notebook.h"
#include "services/notebooks/notebook_lists.h"
#include "services/notebooks/provenance.h"

namespace qm::app {

namespace {

// One optional member of a NotePatch given as an array.
template <class T, class D>
decode::Decoded<std::optional<T>> opt_element(const json::Value& v, D&& decoder) {
  // JSON null means that the member is not given, which is different from an empty string: null
  // yields an empty optional, "" yields an optional holding "". Other values go to the decoder,
  // whose error is passed on unchanged.
  if (v.is_null()) return std::optional<T>();
  auto r = decoder(v);
  if (!r.ok()) return make_err(std::move(r).error());
  return std::optional<T>(std::move(r).value());
}

// An object with the optional keys title, body and expected_rev, or the same three values as
// an array in that order.
decode::Decoded<services::NotePatch> decode_note_patch(const json::Value& v) {
  services::NotePatch out;
  // The array form has no keys, so position alone decides the meaning: ["Plan", null, 7] sets the
  // title to "Plan", leaves the body unset and expects revision 7. A new field in NotePatch would
  // need a place here as well as in the object form.
  if (v.is_array()) {
    constexpr size_t kFields = 3;
    // The length must be exactly three, and it is checked before the elements are indexed. Two
    // elements give "invalid length 2, expected struct NotePatch with 3 elements"; four give the
    // message about fewer elements. Values meant to be left out must therefore be written as null.
    if (v.size() < kFields) {
      return make_err("invalid length " + std::to_string(v.size()) +
                      ", expected struct NotePatch with 3 elements");
    }
    if (v.size() > kFields) {
      return make_err("invalid length " + std::to_string(v.size()) +
                      ", expected fewer elements in array");
    }
    QM_TRY_ASSIGN(out.title, opt_element<std::string>(v[0], decode::text));
    QM_TRY_ASSIGN(out.body, opt_element<std::string>(v[1], decode::text));
    QM_TRY_ASSIGN(out.expected_rev, opt_element<int64_t>(v[2], decode::integer<int64_t>));
    return out;
  }
  // Reached by everything that is not an array; Fields::of does the check that the value is an
  // object. The keys are looked up by name, so their order does not matter, and an absent one
  // leaves its optional empty.
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "NotePatch"));
  QM_TRY_ASSIGN(out.title, f.opt_text("title"));
  QM_TRY_ASSIGN(out.body, f.opt_text("body"));
  QM_TRY_ASSIGN(out.expected_rev, f.opt_integer<int64_t>("expected_rev"));
  return out;
}

// Shared by loading and renaming, so that a caller can treat the two replies alike.
Reply respond_notebook(const CoreResult<services::Notebook>& r) {
  return reply_command_result(r, services::write_notebook);
}

// Adding, reading and saving a note answer through this one writer, so after a save the caller
// holds the note as the service returned it.
Reply respond_note(const CoreResult<services::Note>& r) {
  return reply_command_result(r, services::write_note);
}

// Answers with the new notebook's id as a bare JSON string, not with the notebook; a caller that
// wants the content follows with exploration_get. The thought is optional, and without it the
// service gets an empty optional.
Reply exploration_create(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto thought_id, extract_opt_text_argument(call, "thought_id"));
  return reply_command_result(services::create_notebook(*state->store, thought_id),
                              [](json::Writer& w, const std::string& id) { w.string(id); });
}

Reply exploration_get(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return respond_notebook(services::load_notebook_view(*state->store, id));
}

// Both filters may be left out, separately or together, and they go to the service as optionals,
// so an absent query stays distinct from an empty one.
Reply exploration_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto query, extract_opt_text_argument(call, "query"));
  QM_ARG(auto thought_id, extract_opt_text_argument(call, "thought_id"));
  return reply_command_result(services::search_notebook_list(*state->store, query, thought_id),
                              services::write_notebook_list);
}

// The expected revision is handed on as an optional, and no comparison is made here. A mismatch
// can only come back as the service's error, through the same reply as other failures.
Reply exploration_rename(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(std::string title, extract_text_argument(call, "title"));
  QM_ARG(auto expected_rev, extract_opt_integer_argument<int64_t>(call, "expected_rev"));
  return respond_notebook(services::rename_notebook(*state->store, id, title, expected_rev));
}

Reply exploration_delete(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_unit(services::delete_notebook(*state->store, id));
}

// Receives the wanted state and not a toggle, so sending the same call twice asks for the same
// result. The reply carries no notebook.
Reply exploration_set_knowledge(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(bool in_knowledge, extract_bool_argument(call, "in_knowledge"));
  return reply_unit(services::set_notebook_in_knowledge(*state->store, id, in_knowledge));
}

// Takes the notebook's id as "id" and the thought's as "thought_id", the same pair as
// exploration_unlink. Both are plain text, so swapping them in the service call would still
// compile.
Reply exploration_link(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(std::string thought_id, extract_text_argument(call, "thought_id"));
  return reply_unit(services::link_thought(*state->store, id, thought_id));
}

Reply exploration_unlink(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(std::string thought_id, extract_text_argument(call, "thought_id"));
  return reply_unit(services::unlink_thought(*state->store, id, thought_id));
}

Reply context_notebooks(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  return reply_command_result(services::list_context_notebooks(*state->store, context_id),
                              services::write_context_notebooks);
}

// The notebook is named by exploration_id here, since "id" in the other note commands means the
// note itself. An absent parent_id is passed on as an empty optional, not as an empty string.
Reply exploration_note_add(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string exploration_id, extract_text_argument(call, "exploration_id"));
  QM_ARG(auto parent_id, extract_opt_text_argument(call, "parent_id"));
  QM_ARG(std::string title, extract_text_argument(call, "title"));
  return respond_note(services::add_note(*state->store, exploration_id, parent_id, title));
}

Reply exploration_note_get(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return respond_note(services::read_note(*state->store, id));
}

// The patch carries only what should change, with unset members as empty optionals, while settle
// is a required argument of its own and no part of the patch. The patch is decoded in full before
// the service is called, so a malformed member cannot lead to a partial save.
Reply exploration_note_save(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(auto patch, extract_record_argument(call, "patch", decode_note_patch));
  QM_ARG(bool settle, extract_bool_argument(call, "settle"));
  return respond_note(services::save_note(*state->store, id, patch, settle));
}

Reply exploration_note_delete(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_unit(services::delete_note(*state->store, id));
}

// The index is signed and goes to the service unchecked, so negative or too large positions are
// for the service to judge. The reply is written as a list of notes and not as the one moved,
// unlike the other commands that change a note.
Reply exploration_note_move(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(auto parent_id, extract_opt_text_argument(call, "parent_id"));
  QM_ARG(int64_t index, extract_integer_argument<int64_t>(call, "index"));
  return reply_command_result(services::move_note(*state->store, id, parent_id, index),
                              services::write_notes);
}

// Looks up the sources of a single note, whereas exploration_source_contexts below starts from the
// whole notebook; the two take different ids and use different writers.
Reply exploration_note_sources(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string note_id, extract_text_argument(call, "note_id"));
  return reply_command_result(services::load_note_sources(*state->store, note_id),
                              services::write_note_sources);
}

Reply exploration_source_contexts(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string notebook_id, extract_text_argument(call, "notebook_id"));
  return reply_command_result(services::list_source_contexts(*state->store, notebook_id),
                              services::write_source_contexts);
}

}  // namespace

// The handlers have internal linkage, so this table is how the rest of the program reaches them.
// The strings are the names callers send, and a handler can be renamed without changing its
// string. One of them, context_notebooks, lacks the prefix that the others share.
void register_notebook_commands(CommandTable& table) {
  table.add("exploration_create", exploration_create);
  table.add("exploration_get", exploration_get);
  table.add("exploration_list", exploration_list);
  table.add("exploration_rename", exploration_rename);
  table.add("exploration_delete", exploration_delete);
  table.add("exploration_set_knowledge", exploration_set_knowledge);
  table.add("exploration_link", exploration_link);
  table.add("exploration_unlink", exploration_unlink);
  table.add("context_notebooks", context_notebooks);
  table.add("exploration_note_add", exploration_note_add);
  table.add("exploration_note_get", exploration_note_get);
  table.add("exploration_note_save", exploration_note_save);
  table.add("exploration_note_delete", exploration_note_delete);
  table.add("exploration_note_move", exploration_note_move);
  table.add("exploration_note_sources", exploration_note_sources);
  table.add("exploration_source_contexts", exploration_source_contexts);
}

}  // namespace qm::app
