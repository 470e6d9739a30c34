/*
 * Marks one running conversion, or all of them when no id is given, as stopped, together with
 * their streaming chunks. It works inside the caller's transaction and records a change for each
 * conversion stopped; an id that is not running matches nothing and still succeeds.
 */
#include "services/conversion/stop_running.h"

#include <vector>

namespace qm::services {

CoreStatus stop_running_conversions(store::Tx& tx, const std::optional<std::string>& id,
                                    std::string_view reason) {
  // The ids are collected first, so the reading statement is gone before its table is updated.
  std::vector<std::string> ids;
  {
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare("SELECT id FROM exploration_generations WHERE status = "
                                  "'running' AND (?1 IS NULL OR id = ?1) ORDER BY id"));
    QM_TRY(st.bind_all({store::sql_opt(id)}));
    for (;;) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY_ASSIGN(std::string g, st.text(0));
      ids.push_back(std::move(g));
    }
  }
  for (const std::string& g : ids) {
    // Chunks in any other status keep it.
    QM_TRY(
        tx.conn.execute("UPDATE synthesis_chunks SET status = 'stopped', stop_reason = ?2, "
                        "updated_at = ?3 WHERE generation_id = ?1 AND status = 'streaming'",
                        {g, std::string(reason), tx.at}));
    QM_TRY(
        tx.conn.execute("UPDATE exploration_generations SET status = 'stopped', stop_reason "
                        "= ?2, error = '', updated_at = ?3, rev = rev + 1 WHERE id = ?1",
                        {g, std::string(reason), tx.at}));
    // Read after the increment, so the recorded change carries the new revision: 4 becomes 5, and
    // 5 is recorded.
    QM_TRY_ASSIGN(int64_t rev, store::query_i64(tx.conn,
                                                "SELECT rev FROM exploration_generations WHERE id "
                                                "= ?1",
                                                {g}));
    QM_TRY(store::record_change(tx, "generation", g, "put", rev));
  }
  return {};
}

}  // namespace qm::services
