// The Inbox: taking captures, listing and counting them, their progress and wording, filing
// them, arranging the task tree, and dismissing, restoring and deleting tasks.
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/context_helpers.h"
#include "commands/dispatch.h"
#include "services/inbox/capture_create.h"
#include "services/inbox/capture_filing.h"
#include "services/inbox/capture_list.h"
#include "services/inbox/capture_progress.h"
#include "services/inbox/capture_triage.h"
#include "services/inbox/task_tree.h"

namespace qm::app {

namespace {

using services::Capture;
using services::MovePlace;
using services::TaskStep;
using store::EntryKind;
using store::InputMode;
using store::TriageState;

// Shared by the commands that answer with one whole capture, so they all send the same JSON shape.
Reply respond_capture(const CoreResult<Capture>& r) {
  return reply_command_result(r, services::write_capture);
}

// Fields are read in order and the first that cannot be read ends the decoding. Its message comes
// back to the page wrapped as "invalid args `input` for command `capture_create`: ...". The text
// is the one field read without an optional reader.
decode::Decoded<services::NewCapture> decode_new_capture(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "NewCapture"));
  services::NewCapture n;
  QM_TRY_ASSIGN(n.text, f.text("text"));
  QM_TRY_ASSIGN(n.source, f.opt_text("source"));
  QM_TRY_ASSIGN(n.parent_id, f.opt_text("parent_id"));
  QM_TRY_ASSIGN(n.during_context_id, f.opt_text("during_context_id"));
  QM_TRY_ASSIGN(n.context_id, f.opt_text("context_id"));
  QM_TRY_ASSIGN(n.kind, f.opt_enumeration<EntryKind>("kind"));
  QM_TRY_ASSIGN(n.input_mode, f.opt_enumeration<InputMode>("input_mode"));
  QM_TRY_ASSIGN(n.audio_sha256, f.opt_text("audio_sha256"));
  QM_TRY_ASSIGN(n.audio_mime, f.opt_text("audio_mime"));
  QM_TRY_ASSIGN(n.audio_ms, f.opt_integer<int64_t>("audio_ms"));
  return n;
}

// Both fields are optional but the record is not: capture_list reads it as a required argument, so
// a call without a "filter" key is refused rather than treated as unfiltered.
decode::Decoded<services::CaptureFilter> decode_filter(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "CaptureFilter"));
  services::CaptureFilter filter;
  QM_TRY_ASSIGN(filter.state, f.opt_enumeration<TriageState>("state"));
  QM_TRY_ASSIGN(filter.limit, f.opt_integer<int64_t>("limit"));
  return filter;
}

// One decoder serves capture_update and capture_update_many, so a field added here becomes
// settable through both. The two fields are optional, so a patch may carry just one of them.
decode::Decoded<services::CapturePatch> decode_patch(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "CapturePatch"));
  services::CapturePatch p;
  QM_TRY_ASSIGN(p.priority, f.opt_boolean("priority"));
  QM_TRY_ASSIGN(p.step, f.opt_enumeration<TaskStep>("step"));
  return p;
}

// A place given by its name, or as an object whose one key is the name with a null value.
decode::Decoded<MovePlace> decode_place(const json::Value& v) {
  // The size is tested first because begin() of an empty object must not be dereferenced. So {}
  // and an object of two keys are refused on size, {"name": 1} is refused on its value, and
  // {"name": null} goes on to the enumeration decoder.
  if (v.is_object() && (v.size() != 1 || !v.begin().value().is_null())) {
    return make_err(decode::invalid_type(v, "enum MovePlace"));
  }
  // Anything that is not an object arrives here unchecked, a plain string as well as a number, and
  // the enumeration decoder judges it. The form must admit both spellings, or the object form let
  // through above would fail here.
  return decode::enumeration<MovePlace, decode::CodeForm::StringOrUnitMap>(v);
}

decode::Decoded<services::CaptureMove> decode_move(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "CaptureMove"));
  services::CaptureMove mv;
  QM_TRY_ASSIGN(mv.ids, f.text_list("ids"));
  QM_TRY_ASSIGN(mv.target_id, f.opt_text("target_id"));
  // The place goes through its own decoder because it has two spellings. A failure there fails the
  // whole move, so move_captures is never called with a half-read request.
  QM_TRY_ASSIGN(mv.place, f.record("place", decode_place));
  return mv;
}

Reply capture_create(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto input, extract_record_argument(call, "input", decode_new_capture));
  return respond_capture(services::create_capture(*state->store, input));
}

Reply capture_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto filter, extract_record_argument(call, "filter", decode_filter));
  auto list = services::capture_list_json(*state->store, filter.state, filter.limit);
  if (!list.ok()) return reply_core_error(list.error());
  // The service hands over finished JSON text, so it goes out as it is, with no Writer, and is
  // moved to spare copying a long list.
  return reply_json(std::move(list).value());
}

Reply capture_inbox_count(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // The answer is a bare JSON number, such as 3, not an object with a count in it.
  return reply_i64(services::count_open_inbox_tasks(*state->store));
}

Reply capture_update(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(auto patch, extract_record_argument(call, "patch", decode_patch));
  // Answers with the capture, so the page can redraw it from the reply. The version for many ids
  // below answers with a number instead.
  return respond_capture(services::update_capture(*state->store, id, patch));
}

Reply capture_update_many(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // The ids are read before the patch, so when both are malformed the page hears about the ids.
  QM_ARG(auto ids, extract_text_list_argument(call, "ids"));
  QM_ARG(auto patch, extract_record_argument(call, "patch", decode_patch));
  return reply_i64(services::update_captures(*state->store, ids, patch));
}

Reply capture_edit(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(std::string text, extract_text_argument(call, "text"));
  // An absent or null value reaches reword_capture as none, which is not the same as an empty
  // string. Keep the two apart if this line changes.
  QM_ARG(auto expected, extract_opt_text_argument(call, "expected"));
  return respond_capture(services::reword_capture(*state->store, id, text, expected));
}

Reply capture_use_wording(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Required, with no default: the page must say which wording it wants, and a call without the
  // key changes nothing.
  QM_ARG(bool original, extract_bool_argument(call, "original"));
  return respond_capture(services::choose_capture_wording(*state->store, id, original));
}

Reply capture_set_transcript(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(std::string text, extract_text_argument(call, "text"));
  QM_ARG(auto engine, extract_opt_text_argument(call, "engine"));
  return respond_capture(services::set_capture_transcript(*state->store, id, text, engine));
}

Reply capture_file(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string capture_id, extract_text_argument(call, "capture_id"));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  // None is passed on for an absent or null kind. A kind that is present but cannot be decoded is
  // an error, not none, so a misspelt code is not silently ignored.
  QM_ARG(auto kind, extract_opt_enum_argument<EntryKind>(call, "kind"));
  // The reply is the entry, not the capture, hence the different writer.
  return reply_command_result(
      services::file_capture_into_context(*state->store, capture_id, context_id, kind),
      services::write_entry_json);
}

Reply capture_start_context(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string capture_id, extract_text_argument(call, "capture_id"));
  QM_ARG(auto title, extract_opt_text_argument(call, "title"));
  QM_ARG(auto parent_id, extract_opt_text_argument(call, "parent_id"));
  // The reply is a context, written by the shared helper, because the capture is where the new
  // context starts from.
  return respond_context(
      services::start_context_from_capture(*state->store, capture_id, title, parent_id));
}

Reply capture_move(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // The page must send the record under the key "mv". The key is part of the wire form, as are the
  // field names inside it.
  QM_ARG(auto mv, extract_record_argument(call, "mv", decode_move));
  return reply_i64(services::move_captures(*state->store, mv));
}

Reply capture_dismiss(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // The whole list is decoded before the service is called, so one item that is not a text refuses
  // the call before any capture is dismissed. Restoring and deleting below read their ids in the
  // same way.
  QM_ARG(auto ids, extract_text_list_argument(call, "ids"));
  return reply_i64(services::dismiss_captures(*state->store, ids));
}

Reply capture_restore(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto ids, extract_text_list_argument(call, "ids"));
  return reply_i64(services::restore_captures(*state->store, ids));
}

Reply capture_delete(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto ids, extract_text_list_argument(call, "ids"));
  return reply_i64(services::delete_captures(*state->store, ids));
}

}  // namespace

// Each string is the name the page calls by, and it also appears in the texts about bad arguments,
// since the call carries its name from the table.
void register_capture_commands(CommandTable& table) {
  table.add("capture_create", capture_create);
  table.add("capture_list", capture_list);
  table.add("capture_inbox_count", capture_inbox_count);
  table.add("capture_update", capture_update);
  table.add("capture_update_many", capture_update_many);
  table.add("capture_edit", capture_edit);
  table.add("capture_use_wording", capture_use_wording);
  table.add("capture_set_transcript", capture_set_transcript);
  table.add("capture_file", capture_file);
  table.add("capture_start_context", capture_start_context);
  table.add("capture_move", capture_move);
  table.add("capture_dismiss", capture_dismiss);
  table.add("capture_restore", capture_restore);
  table.add("capture_delete", capture_delete);
}

}  // namespace qm::app
