/*
 * Carries a context record between its database row, the field map that revisions keep, and its
 * JSON object. Reading goes by column position, so context_row must keep step with
 * store::kContextColumns. A new field has to be added separately to each form that should carry
 * it.
 */
#include "services/contexts/context.h"

#include "store/tx.h"

namespace qm::services {

// The first column that cannot be read ends the mapping with its error, so a partly filled context
// is never returned.
CoreResult<Context> context_row(const store::Statement& st) {
  Context c;
  QM_TRY_ASSIGN(c.id, st.text(0));
  QM_TRY_ASSIGN(c.parent_id, st.opt_text(1));
  QM_TRY_ASSIGN(c.title, st.text(2));
  QM_TRY_ASSIGN(c.description, st.text(3));
  QM_TRY_ASSIGN(c.finished, store::read_opt_enum<Finished>(st, 4));
  QM_TRY_ASSIGN(c.current_state, st.text(5));
  QM_TRY_ASSIGN(c.next_action, st.text(6));
  QM_TRY_ASSIGN(c.scratchpad, st.text(7));
  QM_TRY_ASSIGN(c.outcome, st.text(8));
  QM_TRY_ASSIGN(c.last_active_at, st.i64(9));
  QM_TRY_ASSIGN(c.created_at, st.i64(10));
  QM_TRY_ASSIGN(c.updated_at, st.i64(11));
  QM_TRY_ASSIGN(c.rev, st.i64(12));
  QM_TRY_ASSIGN(c.folder_id, st.opt_text(13));
  QM_TRY_ASSIGN(c.archived_at, st.opt_i64(14));
  QM_TRY_ASSIGN(c.origin, store::read_actor(st, 15));
  return c;
}

// Folder, archive time, timestamps and rev are not passed on, so two contexts that differ only in
// folder_id give the same map.
store::FieldMap context_fields(const Context& c) {
  store::ContextRevisionInput in;
  in.parent_id = c.parent_id;
  in.title = c.title;
  in.description = c.description;
  // An unfinished context leaves the input's finished field unset rather than giving it a code.
  if (c.finished) in.finished = std::string(store::code_of(*c.finished));
  in.current_state = c.current_state;
  in.next_action = c.next_action;
  in.scratchpad = c.scratchpad;
  in.outcome = c.outcome;
  return store::context_revision_fields(in);
}

void write_context_json(json::Writer& w, const Context& c) {
  w.begin_object();
  w.field("id", c.id);
  w.field_opt("parent_id", c.parent_id);
  w.field("title", c.title);
  w.field("description", c.description);
  w.field_opt("finished", c.finished);
  w.field("current_state", c.current_state);
  w.field("next_action", c.next_action);
  w.field("scratchpad", c.scratchpad);
  w.field("outcome", c.outcome);
  w.field("last_active_at", c.last_active_at);
  w.field("created_at", c.created_at);
  w.field("updated_at", c.updated_at);
  w.field("rev", c.rev);
  w.field_opt("folder_id", c.folder_id);
  w.field_opt("archived_at", c.archived_at);
  store::write_origin_field(w, "origin", c.origin);
  w.end_object();
}

}  // namespace qm::services
