#include "services/backup/backup.h"

#include <mutex>
#include <system_error>

#include "services/attachments/blob_store.h"
#include "services/backup/partial_folder.h"
#include "store/connection.h"
#include "store/tx.h"

namespace qm::services {

namespace fs = std::filesystem;

namespace {

std::string system_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

CoreError io_from(const std::error_code& ec) {
  return CoreError::io(system_text(ec));
}

CoreError already_exists(const fs::path& p) {
  return CoreError::invalid(store::lossy_utf8(p.native()) + " already exists");
}

// The file name goes to SQLite as the path's own bytes: replacing bytes that are not UTF-8
// would have VACUUM INTO write somewhere other than the path just checked for a clash.
//
// The copy runs on a connection that may write, although it only reads the vault: SQLite 3.40
// fails VACUUM INTO from a read-only connection on a table with a generated column added by
// ALTER TABLE ("table vacuum_db.captures has 26 columns but 27 values were supplied").
CoreStatus copy_database(store::Store& store, const fs::path& target) {
  const store::Params params{target.native()};
  if (store.shared->db_path) {
    // A connection of its own: the copy sees one state of the database without holding up
    // the store's readers or writers. No CREATE flag: a vanished file is an error, not a new
    // empty vault.
    QM_TRY_ASSIGN(store::Connection copy,
                  store::Connection::open(store.shared->db_path->native(), store::kOpenCopy));
    auto done = copy.execute("VACUUM INTO ?1", params);
    copy.close();
    if (!done.ok()) return fail(std::move(done).error());
    return {};
  }
  std::lock_guard lock(store.shared->writer_mutex);
  QM_TRY(store.shared->writer.execute("VACUUM INTO ?1", params));
  return {};
}

CoreStatus copy_shard(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::create_directory(to, ec)) return fail(ec ? io_from(ec) : already_exists(to));
  fs::directory_iterator files(from, ec);
  if (ec) return fail(io_from(ec));
  for (; files != fs::directory_iterator(); files.increment(ec)) {
    if (ec) break;
    const fs::path& src = files->path();
    // A write in progress (or one that was interrupted) is not a stored file yet.
    if (src.extension() == ".tmp") continue;
    fs::path dst = to / src.filename();
    std::error_code link_ec;
    fs::create_hard_link(src, dst, link_ec);
    if (!link_ec) continue;
    // Another volume, or a file system without links. The copy answers its own failure: a
    // short copy is a full disk, never an input/output error.
    QM_TRY(copy_to_new_file(src, dst));
  }
  // An entry that cannot be read is skipped; the listing ending early is not.
  if (ec) return fail(io_from(ec));
  return {};
}

CoreStatus copy_attachments(const fs::path& vault_attachments, const fs::path& backup) {
  fs::path target = backup / "attachments";
  std::error_code ec;
  if (!fs::create_directory(target, ec)) return fail(ec ? io_from(ec) : already_exists(target));
  fs::directory_iterator shards(vault_attachments, ec);
  if (ec) return fail(io_from(ec));
  for (; shards != fs::directory_iterator(); shards.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!shards->is_directory(type_ec) || type_ec) continue;
    QM_TRY(copy_shard(shards->path(), target / shards->path().filename()));
  }
  if (ec) return fail(io_from(ec));
  return {};
}

}  // namespace

fs::path beside_vault(const store::Store& store, std::string_view name) {
  fs::path vault = store.vault_dir;
  if (!vault.has_filename() && vault.has_relative_path()) vault = vault.parent_path();
  fs::path parent = vault.parent_path();
  if (parent.empty() || parent == vault) return vault / name;
  return parent / name;
}

fs::path backups_folder(const store::Store& store) {
  return beside_vault(store, "backups");
}

CoreResult<fs::path> make_backups_folder(const store::Store& store) {
  fs::path backups = backups_folder(store);
  std::error_code ec;
  fs::create_directories(backups, ec);
  if (ec) return fail(io_from(ec));
  return backups;
}

CoreResult<fs::path> backup_create_in(store::Store& store, const fs::path& backups, int64_t ms) {
  remove_stale_partial_folders(backups);
  fs::path folder = backups / ("kestrow-" + store::file_timestamp(ms));
  QM_TRY_ASSIGN(bool taken, store::path_exists_owned(folder));
  if (taken) return fail(already_exists(folder));
  // Built under a hidden name of its own and renamed when whole: a backup that fails (a full
  // disk, a missing file) leaves nothing that looks like a backup and gives its space back, and
  // two backups racing for one name never write into the same folder.
  PartialFolder partial(folder);
  std::error_code ec;
  if (!fs::create_directory(partial.path(), ec)) {
    return fail(ec ? io_from(ec) : already_exists(partial.path()));
  }
  QM_TRY(copy_database(store, store::join_path(partial.path(), store::kDatabaseFileName)));
  QM_TRY(copy_attachments(store.attachments_dir, partial.path()));
  QM_TRY_ASSIGN(bool moved, partial.put_in_place(folder));
  if (!moved) return fail(already_exists(folder));
  return folder;
}

CoreResult<fs::path> backup_create_at(store::Store& store, int64_t ms) {
  QM_TRY_ASSIGN(fs::path backups, make_backups_folder(store));
  return backup_create_in(store, backups, ms);
}

}  // namespace qm::services
