/*
 * Reads a stored conversion row into memory and marks a row as changed. The two readers copy
 * columns by number, so each depends on the column order of its query, and the first column that
 * does not read ends the load with its error. touch_conversion goes the other way: inside the
 * caller's transaction it raises rev and records the change under that same number.
 */
#include "services/conversion/conversion_record.h"

namespace qm::services {

CoreResult<Conversion> load_conversion(store::Connection& c, std::string_view id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, context_id, exploration_id, status, scope, title, "
                          "edited_title, connection_id, provider, endpoint, reach, "
                          "requested_model, findings, stop_reason, error, created_at, "
                          "updated_at, rev, seen_at, archived_at FROM exploration_generations "
                          "WHERE id = ?1"));
  QM_TRY(st.bind_all({std::string(id)}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return fail(CoreError::not_found("conversion " + std::string(id)));
  Conversion g;
  QM_TRY_ASSIGN(g.id, st.text(0));
  QM_TRY_ASSIGN(g.context_id, st.text(1));
  QM_TRY_ASSIGN(g.exploration_id, st.opt_text(2));
  QM_TRY_ASSIGN(g.status, store::read_enum<store::ConversionStatus>(st, 3));
  // Kept as text for now; read_scope parses it after the plain columns, so a column error is
  // reported before a scope error.
  QM_TRY_ASSIGN(std::string scope, st.text(4));
  QM_TRY_ASSIGN(g.title, st.text(5));
  QM_TRY_ASSIGN(g.edited_title, st.opt_text(6));
  QM_TRY_ASSIGN(g.connection_id, st.text(7));
  QM_TRY_ASSIGN(g.provider, st.text(8));
  QM_TRY_ASSIGN(g.endpoint, st.text(9));
  QM_TRY_ASSIGN(g.reach, store::read_opt_enum<store::AiReach>(st, 10));
  QM_TRY_ASSIGN(g.requested_model, st.text(11));
  QM_TRY_ASSIGN(g.findings, st.text(12));
  QM_TRY_ASSIGN(g.stop_reason, st.text(13));
  QM_TRY_ASSIGN(g.error, st.text(14));
  QM_TRY_ASSIGN(g.created_at, st.i64(15));
  QM_TRY_ASSIGN(g.updated_at, st.i64(16));
  QM_TRY_ASSIGN(g.rev, st.i64(17));
  QM_TRY_ASSIGN(g.seen_at, st.opt_i64(18));
  QM_TRY_ASSIGN(g.archived_at, st.opt_i64(19));
  QM_TRY_ASSIGN(g.scope, read_scope(scope));
  return g;
}

CoreResult<ConversionSummary> conversion_summary_row(const store::Statement& row) {
  ConversionSummary s;
  QM_TRY_ASSIGN(s.id, row.text(0));
  QM_TRY_ASSIGN(s.context_id, row.text(1));
  QM_TRY_ASSIGN(s.context_title, row.text(2));
  // Column 3 must already hold the title to show: unlike load_conversion, this reads no edited
  // title to choose from later.
  QM_TRY_ASSIGN(s.title, row.text(3));
  QM_TRY_ASSIGN(s.status, store::read_enum<store::ConversionStatus>(row, 4));
  QM_TRY_ASSIGN(s.exploration_id, row.opt_text(5));
  QM_TRY_ASSIGN(s.updated_at, row.i64(6));
  QM_TRY_ASSIGN(s.updates, row.boolean(7));
  QM_TRY_ASSIGN(s.proposed_by, row.opt_text(8));
  return s;
}

CoreStatus touch_conversion(store::Tx& tx, std::string_view id) {
  // Read in the same transaction as the update, so the number written and the one recorded agree:
  // a row at rev 4 becomes 5, and the change says 5.
  QM_TRY_ASSIGN(int64_t rev,
                store::query_i64(tx.conn, "SELECT rev FROM exploration_generations WHERE id = ?1",
                                 {std::string(id)}));
  QM_TRY(
      tx.conn.execute("UPDATE exploration_generations SET updated_at = ?2, rev = ?3 WHERE id = ?1",
                      {std::string(id), tx.at, rev + 1}));
  return store::record_change(tx, "generation", id, "put", rev + 1);
}

}  // namespace qm::services
