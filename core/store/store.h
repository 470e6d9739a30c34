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
};

CoreResult<Store> open_store(const std::filesystem::path& vault_dir, const std::string& device_id);
void close_store(Store& store);

// The read lock: the reader connection under its mutex, or the writer under the writer lock
// when the store has no reader. Hold it for all statements of one read-only service.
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
inline constexpr const char* kClosingMessage = "Quillmere is closing and is not saving anything new";
inline constexpr int64_t kSchemaVersion = 27;

}  // namespace qm::store
