/*
 * Turns the JSON records of the entry, link and stream commands into the services' input structs.
 * Each decoder opens the value as a named set of fields and fills the struct through QM_FIELD,
 * which returns at the first failure, so a caller gets a complete struct or an error. When several
 * fields are bad, reading order decides which is reported. The functions share no state;
 * decode_stream_query calls decode_stream_filter for its nested record.
 */
#include "commands/entry_args.h"

namespace qm::app {

namespace {

using services::ActionsFilter;
using services::LevelsFilter;
using services::QuestionsFilter;
using services::StrayFilter;

// Assigns the decoded value or returns the decoding failure.
#define QM_FIELD(target, expr)                                   \
  do {                                                           \
    auto qm_field_r_ = (expr);                                   \
    if (!qm_field_r_.ok()) return make_err(qm_field_r_.error()); \
    target = std::move(qm_field_r_).value();                     \
  } while (0)

}  // namespace

decode::Decoded<services::NewEntry> decode_new_entry(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "NewEntry"));
  services::NewEntry out;
  QM_FIELD(out.context_id, f.text("context_id"));
  // The parentheses keep the comma in the template arguments from splitting the macro's argument.
  // The same holds for the other kAnyForm reads.
  QM_FIELD(out.kind, (f.enumeration<store::EntryKind, kAnyForm>("kind")));
  QM_FIELD(out.body, f.text("body"));
  QM_FIELD(out.rationale, f.opt_text("rationale"));
  QM_FIELD(out.parent_id, f.opt_text("parent_id"));
  return out;
}

decode::Decoded<services::EntryPatch> decode_entry_patch(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "EntryPatch"));
  services::EntryPatch out;
  QM_FIELD(out.body, f.opt_text("body"));
  QM_FIELD(out.rationale, f.opt_text("rationale"));
  // Optional in a patch, though required in a new entry: an edit that leaves the kind alone simply
  // omits it.
  QM_FIELD(out.kind, (f.opt_enumeration<store::EntryKind, kAnyForm>("kind")));
  QM_FIELD(out.expected_rev, f.opt_integer<int64_t>("expected_rev"));
  return out;
}

decode::Decoded<services::Answer> decode_answer(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "Answer"));
  services::Answer out;
  // An answer has its own kind, so both it and the body must be given.
  QM_FIELD(out.kind, (f.enumeration<store::EntryKind, kAnyForm>("kind")));
  QM_FIELD(out.body, f.text("body"));
  return out;
}

decode::Decoded<services::NewLink> decode_new_link(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "NewLink"));
  services::NewLink out;
  QM_FIELD(out.from_type, (f.enumeration<store::EntityType, kAnyForm>("from_type")));
  QM_FIELD(out.from_id, f.text("from_id"));
  QM_FIELD(out.to_type, (f.enumeration<store::EntityType, kAnyForm>("to_type")));
  QM_FIELD(out.to_id, f.text("to_id"));
  QM_FIELD(out.relation, (f.enumeration<store::Relation, kAnyForm>("relation")));
  // The link stores a plain string, so the optional is read into a temporary and a missing note
  // becomes an empty one. The two cases cannot be told apart afterwards.
  std::optional<std::string> note;
  QM_FIELD(note, f.opt_text("note"));
  out.note = note.value_or(std::string());
  return out;
}

decode::Decoded<services::StreamFilter> decode_stream_filter(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "StreamFilter"));
  services::StreamFilter out;
  // The filter's choices are read without kAnyForm, so they use the reader's default code form.
  QM_FIELD(out.questions, f.opt_enumeration<QuestionsFilter>("questions"));
  QM_FIELD(out.actions, f.opt_enumeration<ActionsFilter>("actions"));
  QM_FIELD(out.insights, f.opt_boolean("insights"));
  QM_FIELD(out.facts, f.opt_boolean("facts"));
  QM_FIELD(out.stray, f.opt_enumeration<StrayFilter>("stray"));
  QM_FIELD(out.notebooks, f.opt_boolean("notebooks"));
  QM_FIELD(out.levels, f.opt_enumeration<LevelsFilter>("levels"));
  return out;
}

decode::Decoded<services::StreamQuery> decode_stream_query(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "StreamQuery"));
  services::StreamQuery out;
  QM_FIELD(out.context_id, f.text("context_id"));
  // A missing or null filter keeps the default StreamFilter; any other value must decode as one.
  if (const json::Value* filter = f.find("filter"); filter && !filter->is_null()) {
    QM_FIELD(out.filter, decode_stream_filter(*filter));
  }
  // The decoder does not check how before, after, around and oldest combine; a query naming
  // several of them decodes normally.
  QM_FIELD(out.before, f.opt_text("before"));
  QM_FIELD(out.after, f.opt_text("after"));
  QM_FIELD(out.around, f.opt_text("around"));
  QM_FIELD(out.oldest, f.opt_boolean("oldest"));
  QM_FIELD(out.limit, f.opt_integer<int64_t>("limit"));
  QM_FIELD(out.created_from, f.opt_integer<int64_t>("created_from"));
  QM_FIELD(out.created_before, f.opt_integer<int64_t>("created_before"));
  return out;
}

}  // namespace qm::app
