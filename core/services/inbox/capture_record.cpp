#include "services/inbox/capture_record.h"

#include <utility>

namespace qm::services {

using store::Statement;

CoreResult<Capture> capture_row(const Statement& st, int first) {
  const int b = first;
  Capture c;
  QM_TRY_ASSIGN(c.id, st.text(b + 0));
  QM_TRY_ASSIGN(c.raw_text, st.text(b + 1));
  QM_TRY_ASSIGN(c.source, st.text(b + 2));
  QM_TRY_ASSIGN(c.input_mode, store::read_enum<InputMode>(st, b + 3));
  QM_TRY_ASSIGN(c.audio_sha256, st.opt_text(b + 4));
  QM_TRY_ASSIGN(c.audio_mime, st.opt_text(b + 5));
  QM_TRY_ASSIGN(c.audio_ms, st.opt_i64(b + 6));
  QM_TRY_ASSIGN(c.transcript_engine, st.opt_text(b + 7));
  QM_TRY_ASSIGN(c.during_context_id, st.opt_text(b + 8));
  QM_TRY_ASSIGN(c.triage_state, store::read_enum<TriageState>(st, b + 9));
  QM_TRY_ASSIGN(c.triaged_at, st.opt_i64(b + 10));
  QM_TRY_ASSIGN(c.created_at, st.i64(b + 11));
  QM_TRY_ASSIGN(c.updated_at, st.i64(b + 12));
  QM_TRY_ASSIGN(c.rev, st.i64(b + 13));
  QM_TRY_ASSIGN(c.priority, st.boolean(b + 14));
  QM_TRY_ASSIGN(c.done_at, st.opt_i64(b + 15));
  QM_TRY_ASSIGN(c.in_progress, st.boolean(b + 16));
  QM_TRY_ASSIGN(c.parent_id, st.opt_text(b + 17));
  QM_TRY_ASSIGN(c.position, st.f64(b + 18));
  QM_TRY_ASSIGN(c.edited_text, st.opt_text(b + 19));
  QM_TRY_ASSIGN(c.use_original, st.boolean(b + 20));
  QM_TRY_ASSIGN(c.text, st.text(b + 21));
  QM_TRY_ASSIGN(c.origin, store::read_actor(st, b + 22));
  return c;
}

void write_capture(json::Writer& w, const Capture& c) {
  w.begin_object();
  w.field("id", c.id);
  w.field("raw_text", c.raw_text);
  w.field("source", c.source);
  w.field("input_mode", store::code_of(c.input_mode));
  w.field_opt("audio_sha256", c.audio_sha256);
  w.field_opt("audio_mime", c.audio_mime);
  w.field_opt("audio_ms", c.audio_ms);
  w.field_opt("transcript_engine", c.transcript_engine);
  w.field_opt("during_context_id", c.during_context_id);
  w.field("triage_state", store::code_of(c.triage_state));
  w.field_opt("triaged_at", c.triaged_at);
  w.field("created_at", c.created_at);
  w.field("updated_at", c.updated_at);
  w.field("rev", c.rev);
  w.field("priority", c.priority);
  w.field_opt("done_at", c.done_at);
  w.field("in_progress", c.in_progress);
  w.field_opt("parent_id", c.parent_id);
  w.key("position").number(c.position);
  w.field_opt("edited_text", c.edited_text);
  w.field("use_original", c.use_original);
  w.field("text", c.text);
  store::write_origin_field(w, "origin", c.origin);
  w.end_object();
}

CoreResult<Capture> get_capture(store::Connection& c, std::string_view id) {
  std::string sql = "SELECT ";
  sql.append(store::kCaptureColumns).append(" FROM captures WHERE id = ?1 AND deleted_at IS NULL");
  return store::found_or(store::query_opt_row(c, sql, {std::string(id)},
                                              [](const Statement& st) { return capture_row(st); }),
                         CoreError::not_found("capture " + std::string(id)));
}

CoreResult<Capture> ensure_inbox_task(store::Connection& c, std::string_view id,
                                      std::string_view action) {
  QM_TRY_ASSIGN(Capture cap, get_capture(c, id));
  if (cap.triage_state != TriageState::Inbox) {
    return fail(CoreError::invalid("only a task in the Inbox can be " + std::string(action)));
  }
  return cap;
}

CoreStatus update_capture_row(store::Tx& tx, std::string_view id, int64_t current_rev,
                              std::string_view assignments, const store::Params& further) {
  std::string sql = "UPDATE captures SET ";
  sql.append(assignments).append(", updated_at = ?2, rev = ?3 WHERE id = ?1");
  store::Params params{std::string(id), tx.at, current_rev + 1};
  params.insert(params.end(), further.begin(), further.end());
  QM_TRY(tx.conn.execute(sql, params));
  return store::record_change(tx, "capture", id, "put", current_rev + 1);
}

CoreStatus file_capture(store::Tx& tx, std::string_view id, int64_t current_rev) {
  return update_capture_row(tx, id, current_rev, "triage_state = 'filed', triaged_at = ?2", {});
}

}  // namespace qm::services
