#include "store/store.h"

#include <system_error>

#include "store/migrate.h"
#include "store/tx.h"

namespace qm::store {

namespace fs = std::filesystem;

namespace {

CoreError io_error(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return CoreError::io_errno(ec.value());
  }
  return CoreError::io(ec.message());
}

CoreStatus create_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail(io_error(ec));
  return {};
}

CoreResult<int64_t> user_version(Connection& c) {
  return query_i64(c, "PRAGMA user_version");
}

std::string test_build_refusal(int64_t version) {
  return "this vault (version " + std::to_string(version) +
         ") was made by a test build of the old Ostrelle branch and cannot be opened or upgraded "
         "by this version";
}

// The data folder is the vault folder's parent; without one, backups go to the relative path.
fs::path backups_dir_for(const fs::path& vault_dir) {
  fs::path vault = vault_dir;
  if (!vault.has_filename() && vault.has_relative_path()) vault = vault.parent_path();
  fs::path data = vault.has_relative_path() ? vault.parent_path() : fs::path();
  if (data.empty()) return fs::path("backups");
  return data / "backups";
}

// Writes the safety copy of a vault at version `version` through the copy connection.
CoreStatus take_safety_copy(Connection& copy, const fs::path& vault_dir, int64_t version) {
  fs::path backups = backups_dir_for(vault_dir);
  QM_TRY(create_folder(backups));
  std::string stamp = file_timestamp(now_ms());
  std::string base = "pre-migration-v" + std::to_string(version) + "-" + stamp;
  fs::path target = join_path(backups, base + ".db");
  for (int k = 2;; ++k) {
    QM_TRY_ASSIGN(bool taken, path_exists_owned(target));
    if (!taken) break;
    target = join_path(backups, base + "-" + std::to_string(k) + ".db");
  }
  // The file name goes to SQLite as the path's own bytes. Converting it to valid UTF-8 first
  // (replacing bad bytes with U+FFFD) would make VACUUM INTO write to a different file than
  // the one just checked for clashes, or fail, whenever a folder name is not UTF-8; SQLite
  // takes file names as raw bytes and does not validate them here.
  QM_TRY(copy.execute("VACUUM INTO ?1", {target.native()}));
  return {};
}

// Refuses what this build must not touch. The probe is closed when this returns.
CoreStatus probe_vault(const fs::path& db_path) {
  QM_TRY_ASSIGN(Connection probe, Connection::open(db_path.native(), kOpenReadOnly));
  QM_TRY_ASSIGN(int64_t n, user_version(probe));
  if (n > kSchemaVersion) return fail(CoreError::vault_too_new(n, kSchemaVersion));
  if (n <= 18) {
    QM_TRY_ASSIGN(int64_t test_tables,
                  query_i64(probe,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                            "name IN ('context_ai_policy', 'ai_sessions', 'ai_messages')"));
    if (test_tables >= 1) return fail(CoreError::invalid(test_build_refusal(n)));
  }
  return {};
}

bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Reading a vault in write-ahead-log mode, even read-only, makes SQLite create the log and
// its shared-memory index beside the database. A refused vault must be left as it was found,
// so the two files go again when the probe made both of them and the log holds nothing.
void remove_probe_leftovers(const fs::path& db_path, bool had_sidecars) {
  if (had_sidecars) return;
  fs::path wal = db_path.native() + "-wal";
  std::error_code ec;
  if (exists_quietly(wal)) {
    if (fs::file_size(wal, ec) != 0 || ec) return;
    if (!fs::remove(wal, ec)) return;
  }
  fs::remove(db_path.native() + "-shm", ec);
}

// Steps 4 to 8 of opening an existing file: refuse what this build must not touch, then copy.
CoreStatus probe_and_copy(const fs::path& vault_dir, const fs::path& db_path) {
  const bool had_sidecars =
      exists_quietly(db_path.native() + "-wal") || exists_quietly(db_path.native() + "-shm");
  if (CoreStatus probed = probe_vault(db_path); !probed.ok()) {
    remove_probe_leftovers(db_path, had_sidecars);
    return probed;
  }
  QM_TRY_ASSIGN(bool still_there, path_exists_owned(db_path));
  if (!still_there) return {};
  QM_TRY_ASSIGN(Connection copy, Connection::open(db_path.native(), kOpenWrite));
  QM_TRY_ASSIGN(int64_t v, user_version(copy));
  if (v != 0 && v <= kSchemaVersion - 1) QM_TRY(take_safety_copy(copy, vault_dir, v));
  return {};
}

}  // namespace

fs::path join_path(const fs::path& folder, std::string name) {
  return folder / std::move(name);
}

CoreResult<bool> path_exists_owned(fs::path p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(io_error(ec));
  return fs::exists(st);
}

CoreStatus ensure_open_indexes(Connection& c) {
  // Indexes that only make reads cheaper: made when the vault opens rather than by a migration,
  // so the schema version stays and an older build opens the file as before. A new top-level
  // capture reads the least position of the whole table, and the Inbox list walks its live rows
  // in their display order.
  return c.exec_batch(
      "CREATE INDEX IF NOT EXISTS captures_by_position ON captures(position);"
      "CREATE INDEX IF NOT EXISTS captures_inbox_order ON captures(position, rid DESC) "
      "WHERE triage_state = 'inbox' AND deleted_at IS NULL;");
}

CoreStatus apply_pragmas(Connection& c) {
  QM_TRY(c.exec_batch("PRAGMA foreign_keys = ON"));
  QM_TRY(c.set_busy_timeout(5000));
  QM_TRY(c.exec_batch("PRAGMA synchronous = FULL"));
  QM_TRY(c.exec_batch("PRAGMA fullfsync = ON"));
  QM_TRY(c.exec_batch("PRAGMA checkpoint_fullfsync = ON"));
  return {};
}

CoreStatus prepare_writer(Connection& writer, const std::string& device_id) {
  QM_TRY(apply_pragmas(writer));
  QM_TRY(migrate(writer, device_id));
  QM_TRY(ensure_open_indexes(writer));
  QM_TRY(writer.execute(
      "INSERT OR IGNORE INTO app_meta(key, value) VALUES ('vault_id', ?1), ('created_at', ?2)",
      {new_id(), std::to_string(now_ms())}));
  return {};
}

CoreResult<Connection> open_reader(const fs::path& db_path) {
  QM_TRY_ASSIGN(Connection reader, Connection::open(db_path.native(), kOpenReader));
  QM_TRY(reader.set_busy_timeout(5000));
  QM_TRY(reader.exec_batch("PRAGMA cache_size = -65536"));
  return reader;
}

std::shared_ptr<StoreShared> new_store_shared(Connection writer, std::string device_id) {
  auto shared = std::make_shared<StoreShared>();
  shared->writer = std::move(writer);
  shared->device_id = std::move(device_id);
  if (shared->writer) shared->row_lengths.watch(shared->writer.raw());
  return shared;
}

StoreShared::~StoreShared() {
  // The writer goes first (its cached statements finalised), then the reader.
  writer.close();
  reader.reset();
}

CoreResult<Store> open_store(const fs::path& vault_dir, const std::string& device_id) {
  QM_TRY(create_folder(vault_dir));
  fs::path db_path = join_path(vault_dir, kDatabaseFileName);
  QM_TRY_ASSIGN(bool exists, path_exists_owned(db_path));
  if (exists) QM_TRY(probe_and_copy(vault_dir, db_path));

  QM_TRY_ASSIGN(Connection writer, Connection::open(db_path.native(), kOpenWrite));
  // The mode SQLite reports back is not checked.
  QM_TRY(writer.exec_batch("PRAGMA journal_mode = WAL"));
  QM_TRY(prepare_writer(writer, device_id));
  auto reader = open_reader(db_path);
  if (!reader.ok()) {
    writer.close();
    return fail(std::move(reader).error());
  }
  std::shared_ptr<StoreShared> shared = new_store_shared(std::move(writer), device_id);
  shared->reader.emplace(std::move(reader).value());
  shared->db_path = db_path;

  Store store;
  store.attachments_dir = join_path(vault_dir, "attachments");
  QM_TRY(create_folder(store.attachments_dir));
  store.thumbnails_dir = join_path(vault_dir, "thumbnails");
  store.vault_dir = vault_dir;
  store.actor = Actor{};
  store.shared = std::move(shared);
  store.embedder = std::make_shared<std::pair<std::mutex, std::shared_ptr<void>>>();
  store.knowledge_vectors = std::make_shared<std::pair<std::mutex, std::shared_ptr<void>>>();
  return store;
}

void close_store(Store& store) {
  StoreShared& shared = *store.shared;
  std::lock_guard lock(shared.writer_mutex);
  shared.closing.store(true, std::memory_order_seq_cst);
  // A failed checkpoint or a missing row changes nothing about closing.
  auto st = shared.writer.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (st.ok()) (void)st->step();
}

ReadLock::ReadLock(Store& store) {
  StoreShared& shared = *store.shared;
  if (shared.reader) {
    lock_ = std::unique_lock(shared.reader_mutex);
    conn_ = &*shared.reader;
  } else {
    lock_ = std::unique_lock(shared.writer_mutex);
    conn_ = &shared.writer;
  }
}

CoreResult<std::optional<std::string>> get_app_meta(Store& store, const std::string& key) {
  ReadLock lock(store);
  return query_opt_row(lock.conn(), "SELECT value FROM app_meta WHERE key = ?1", {key},
                       [](const Statement& st) { return st.text(0); });
}

CoreStatus set_app_meta(Store& store, const std::string& key, const std::string& value) {
  return write_tx(store, [&](Tx& tx) -> CoreStatus {
    QM_TRY(tx.conn.execute(
        "INSERT INTO app_meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value "
        "= excluded.value",
        {key, value}));
    return {};
  });
}

}  // namespace qm::store
