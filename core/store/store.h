#pragma once
// The open vault. A Store is cheap to copy; every copy shares one StoreShared (the connections,
// the change hook and listeners, the clock override and the closing flag).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "store/actor.h"
#include "store/connection.h"
#include "store/row_lengths.h"

namespace qm::store {

struct ChangeBatch;  // store/changes.h
using ChangeCallback = std::function<void(const ChangeBatch&)>;

struct StoreShared {
  std::mutex writer_mutex;  // the writer lock
  Connection writer;
  std::mutex reader_mutex;
  std::optional<Connection> reader;
  std::string device_id;
  std::optional<std::filesystem::path> db_path;

  std::shared_mutex hook_mutex;
  std::shared_ptr<ChangeCallback> change_hook;
  std::shared_mutex listeners_mutex;
  std::vector<std::shared_ptr<ChangeCallback>> change_listeners;

  std::atomic<int64_t> clock_override{0};
  std::atomic<bool> closing{false};

  // The full-text tables' row lengths, watching the writer (which is closed before it goes).
  RowLengths row_lengths;

  ~StoreShared();  // closes the writer first, then the reader
};

struct Store {
  std::filesystem::path attachments_dir;
  std::filesystem::path thumbnails_dir;
  std::filesystem::path vault_dir;
  Actor actor;  // kind user, empty identity after open_store
  std::shared_ptr<StoreShared> shared;
  // Slot for the loaded sentence-embedding model (knowledge search); opaque to the store.
  std::shared_ptr<std::pair<std::mutex, std::shared_ptr<void>>> embedder;
  // Slot for the knowledge index's rows held in memory; opaque to the store.
  std::shared_ptr<std::pair<std::mutex, std::shared_ptr<void>>> knowledge_vectors;
};

// The database file inside the vault folder.
inline constexpr const char* kDatabaseFileName = "kestrow.db";

// Opens (creating, copying and migrating as needed) the vault in `vault_dir`.
CoreResult<Store> open_store(const std::filesystem::path& vault_dir, const std::string& device_id);
// Marks the vault closing and truncates the write-ahead log; never fails. Reads keep working.
void close_store(Store& store);

// The pieces of open_store, also used by the migration runner and by tests.
// foreign_keys ON, busy time-out 5000 ms, synchronous FULL, fullfsync ON, checkpoint_fullfsync ON.
CoreStatus apply_pragmas(Connection& c);
// The read indexes that opening adds beside the migrated schema (IF NOT EXISTS; no version).
CoreStatus ensure_open_indexes(Connection& c);
// apply_pragmas, the migrations, the open indexes, then the vault's identity (vault_id,
// created_at) once.
CoreStatus prepare_writer(Connection& writer, const std::string& device_id);
// The read-only connection with its busy time-out and a 64 MiB page cache.
CoreResult<Connection> open_reader(const std::filesystem::path& db_path);
// A StoreShared with no reader, no db_path, no hook, no listeners, clock override 0, not closing.
std::shared_ptr<StoreShared> new_store_shared(Connection writer, std::string device_id);

std::filesystem::path join_path(const std::filesystem::path& folder, std::string name);
// Whether anything (a dangling link included) is at `p`, or the error that kept it from being
// known (as Io).
CoreResult<bool> path_exists_owned(std::filesystem::path p);

// The read lock (read_connection): the reader connection under its mutex, or the writer under
// the writer lock when the store has no reader. Hold it for all statements of one read-only
// service.
class ReadLock {
 public:
  explicit ReadLock(Store& store);
  Connection& conn() { return *conn_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Connection* conn_;
};

CoreResult<std::optional<std::string>> get_app_meta(Store& store, const std::string& key);
CoreStatus set_app_meta(Store& store, const std::string& key, const std::string& value);

// The refusal of every write once the vault is closing.
inline constexpr const char* kClosingMessage =
    "Quillmere is closing and is not saving anything new";
inline constexpr int64_t kSchemaVersion = 27;

}  // namespace qm::store
