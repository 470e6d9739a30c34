/*
 * Applies, in number order, the migrations above the vault's user_version and up to a target. Each
 * one runs its script, for some numbers a data step in C++, and the update of user_version in a
 * single transaction. A failure therefore leaves the vault at the previous number, and a later run
 * resumes from there.
 */
#include "store/migrate.h"

#include <optional>

#include "store/data_steps.h"
#include "store/store.h"

namespace qm::store {

namespace {

// Rolls an unfinished migration back when it is left early, so that the vault keeps the last
// committed version.
struct MigrationTx {
  explicit MigrationTx(Connection& c) : conn(c) {}
  ~MigrationTx() {
    // After a successful COMMIT no transaction is open and this does nothing.
    if (conn.in_transaction()) (void)conn.exec_batch("ROLLBACK");
  }
  Connection& conn;
};

CoreStatus apply_one(Connection& c, const Migration& m, const std::string& device_id) {
  QM_TRY(c.exec_batch("BEGIN DEFERRED"));
  MigrationTx guard(c);
  // Carries what migration 11 gathers before its script runs over to the step that follows the
  // script.
  std::optional<NotebookMigration> notebooks;
  if (m.number == 11) {
    QM_TRY_ASSIGN(NotebookMigration before, migrate_notebooks_before(c));
    notebooks.emplace(std::move(before));
  }
  QM_TRY(c.exec_batch(m.sql));
  switch (m.number) {
    case 2:
      QM_TRY(convert_scratchpads(c, device_id));
      break;
    case 11:
      QM_TRY(migrate_notebooks_after(c, device_id, *notebooks));
      break;
    case 17:
      QM_TRY(remove_status_history(c, device_id));
      break;
    case 18:
      QM_TRY(allow_fact_kind(c, device_id));
      break;
    default:
      break;
  }
  // The number is ours, never outside input; pragmas take no parameters.
  QM_TRY(c.exec_batch("PRAGMA user_version = " + std::to_string(m.number)));
  QM_TRY(c.exec_batch("COMMIT"));
  return {};
}

}  // namespace

CoreStatus migrate_to(Connection& writer, const std::string& device_id, int64_t target) {
  QM_TRY(apply_pragmas(writer));
  QM_TRY_ASSIGN(int64_t version, query_i64(writer, "PRAGMA user_version"));
  for (const Migration& m : migration_list()) {
    if (m.number <= version) continue;
    // Stopping here relies on the ascending list. From version 9 with target 11, 10 and 11 run.
    if (m.number > target) break;
    QM_TRY(apply_one(writer, m, device_id));
  }
  return {};
}

CoreStatus migrate(Connection& writer, const std::string& device_id) {
  return migrate_to(writer, device_id, kSchemaVersion);
}

}  // namespace qm::store
