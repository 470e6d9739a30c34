/*
 * Collects the figures of the open vault and writes them as one flat JSON object. Device id and
 * path come from the store in memory, the rest from queries on a single read connection. The first
 * query that fails ends the collection, so no partly filled result is returned.
 */
#include "services/backup/backup.h"
#include "store/connection.h"
#include "store/tx.h"

namespace qm::services {

CoreResult<VaultInfo> vault_info(store::Store& store) {
  VaultInfo info;
  info.device_id = store.shared->device_id;
  info.path = store::lossy_utf8(store.vault_dir.native());
  // Stays held until return, so all the queries below run under it.
  store::ReadLock lock(store);
  store::Connection& c = lock.conn();
  QM_TRY_ASSIGN(info.vault_id,
                store::query_text(c, "SELECT value FROM app_meta WHERE key = 'vault_id'"));
  QM_TRY_ASSIGN(info.schema_version, store::query_i64(c, "PRAGMA user_version"));
  // Rows with deleted_at set are still in the table but not counted.
  QM_TRY_ASSIGN(info.contexts,
                store::query_i64(c, "SELECT COUNT(*) FROM contexts WHERE deleted_at IS NULL"));
  QM_TRY_ASSIGN(info.captures,
                store::query_i64(c, "SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL"));
  QM_TRY_ASSIGN(info.entries,
                store::query_i64(c, "SELECT COUNT(*) FROM entries WHERE deleted_at IS NULL"));
  QM_TRY_ASSIGN(info.checkpoints,
                store::query_i64(c, "SELECT COUNT(*) FROM checkpoints WHERE deleted_at IS NULL"));
  // MAX over an empty table is NULL, which COALESCE turns into 0.
  QM_TRY_ASSIGN(info.revisions,
                store::query_i64(c, "SELECT COALESCE(MAX(rowid), 0) FROM revisions"));
  return info;
}

void write_vault_info(json::Writer& w, const VaultInfo& info) {
  w.begin_object()
      .field("vault_id", info.vault_id)
      .field("device_id", info.device_id)
      .field("path", info.path)
      .field("schema_version", info.schema_version)
      .field("contexts", info.contexts)
      .field("captures", info.captures)
      .field("entries", info.entries)
      .field("checkpoints", info.checkpoints)
      .field("revisions", info.revisions)
      .end_object();
}

}  // namespace qm::services
