/*
 * Joins a notebook and a thought inside the caller's write transaction, after checking that the
 * notebook exists undeleted and that get_entry accepts the thought. The pair's row is looked up
 * with its deleted mark ignored, so a removed link comes back under its old id instead of gaining
 * a second row. A live pair writes nothing; the other two paths end in one change record.
 */
#include "services/entries/notebook_link.h"

#include "services/entries/entry_service.h"

namespace qm::services {

CoreStatus link_thought_to_notebook(store::Tx& tx, std::string_view notebook_id,
                                    std::string_view thought_id) {
  {
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare("SELECT deleted_at FROM explorations WHERE id = ?1"));
    QM_TRY(st.bind_all({std::string(notebook_id)}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return fail(CoreError::not_found("notebook " + std::string(notebook_id)));
    QM_TRY_ASSIGN(std::optional<int64_t> deleted_at, st.opt_i64(0));
    if (deleted_at) return fail(CoreError::invalid(kNotebookDeleted));
  }
  QM_TRY(get_entry(tx.conn, thought_id));

  QM_TRY_ASSIGN(store::Statement st,
                tx.conn.prepare("SELECT id, rev, deleted_at IS NULL FROM exploration_thought_links "
                                "WHERE exploration_id = ?1 AND thought_id = ?2"));
  QM_TRY(st.bind_all({std::string(notebook_id), std::string(thought_id)}));
  QM_TRY_ASSIGN(bool row, st.step());
  std::string id;
  if (row) {
    QM_TRY_ASSIGN(id, st.text(0));
    QM_TRY_ASSIGN(int64_t rev, st.i64(1));
    QM_TRY_ASSIGN(bool live, st.boolean(2));
    // Lets go of the SELECT before its table is written; id, rev and live are already copied out.
    st = store::Statement();
    if (live) return {};
    QM_TRY(tx.conn.execute(
        "UPDATE exploration_thought_links SET deleted_at = NULL, updated_at = ?2, rev = rev + 1 "
        "WHERE id = ?1",
        {id, tx.at}));
    // rev was read before the UPDATE, so a row at 3 now holds 4 and 4 is recorded.
    return store::record_change(tx, "exploration_link", id, "put", rev + 1);
  }
  st = store::Statement();
  id = store::new_id();
  QM_TRY(tx.conn.execute(
      "INSERT INTO exploration_thought_links(id, exploration_id, thought_id, created_at, "
      "updated_at, origin_kind, origin_identity) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6)",
      {id, std::string(notebook_id), std::string(thought_id), tx.at,
       std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
  // The INSERT names no rev, so this 1 has to match the column's default.
  return store::record_change(tx, "exploration_link", id, "put", 1);
}

}  // namespace qm::services
