/*
 * Appends one row to the access log through the caller's transaction, so the entry is kept or
 * rolled back with whatever else that transaction writes; a failed insert is handed back as the
 * status.
 */
#include "services/mcp/access_log.h"

#include "services/contexts/text.h"
#include "store/codecs.h"

namespace qm::services::mcp {

CoreStatus log_client_access(store::Tx& tx, std::string_view client_id, std::string_view tool,
                             const std::vector<std::string>& subjects, AccessOutcome outcome) {
  QM_TRY(tx.conn.execute(
      "INSERT INTO ai_client_access_log(id, client_id, tool, subjects, outcome, at) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6)",
      {store::new_id(), std::string(client_id), first_line_summary(tool, 60),
       store::json_string_array(subjects),
       std::string(outcome == AccessOutcome::Ok ? "ok" : "refused"), tx.at}));
  return {};
}

}  // namespace qm::services::mcp
