/*
 * Holds the shared read and write paths for capture rows. Reads go through get_capture, which
 * skips deleted rows, and ensure_inbox_task adds the triage check on top. Updates, filing
 * included, go through update_capture_row, which keeps the row's rev and the recorded change in
 * step.
 */
#include "services/inbox/capture_record.h"

#include <utility>

namespace qm::services {

using store::Statement;

// The 23 fields cover 24 columns because origin takes two. The capture list places its extra
// columns from this count, so a mismatch would shift them.
static_assert(store::detail::columns_of<CaptureFields>() == kCaptureColumnCount);

CoreResult<Capture> capture_row(const Statement& st, int first) {
  return store::read_record<Capture>(st, first);
}

void write_capture(json::Writer& w, const Capture& c) {
  store::write_record(w, c);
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
  // The WHERE clause does not compare revs, so current_rev must come from a read in the same
  // transaction. A row at rev 4 is written, and its change recorded, as rev 5.
  store::Params params{std::string(id), tx.at, current_rev + 1};
  params.insert(params.end(), further.begin(), further.end());
  QM_TRY(tx.conn.execute(sql, params));
  return store::record_change(tx, "capture", id, "put", current_rev + 1);
}

CoreStatus file_capture(store::Tx& tx, std::string_view id, int64_t current_rev) {
  // ?2 is the time already bound for updated_at, so triaged_at equals it and no further values are
  // needed.
  return update_capture_row(tx, id, current_rev, "triage_state = 'filed', triaged_at = ?2", {});
}

}  // namespace qm::services
