/*
 * Keeps secrets in a map in memory and supplies the helpers that key stores share: overwriting a
 * secret's bytes, hashing, and naming the service that entries belong to. A folder's service name
 * joins the fixed identifier to a hash of the folder's path, so the same path gives the same name
 * on every run.
 */
#include "key_store.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "base/utf8.h"

namespace qm::keystore {

namespace {

constexpr const char* kIdentifier = "app.quillmere.Quillmere";

class MemoryKeyStore final : public KeyStore {
 public:
  using KeyStore::KeyStore;
  ~MemoryKeyStore() override {
    for (auto& [k, v] : entries_) wipe(v);
  }

  Result<std::optional<std::string>, std::string> get(std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(account));
    // An account without an entry is a success holding no value, not a failure.
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Result<void, std::string> set(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::string(account)];
    // Assigning alone could leave bytes of a longer old secret behind, or free its buffer unwiped.
    // For a new account the slot is empty and this does nothing.
    wipe(slot);
    slot.assign(secret);
    return {};
  }
  Result<bool, std::string> remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(account));
    if (it == entries_.end()) return false;
    wipe(it->second);
    entries_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace

void wipe(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as stores that
  // nobody reads.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string default_key_store_service() {
  return kIdentifier;
}

std::string key_store_service_for_folder(const std::filesystem::path& folder) {
  // Sixteen hex digits and the closing null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(fnv1a64(valid_utf8(folder.native()))));
  return std::string(kIdentifier) + ".test-" + hex;
}

std::shared_ptr<KeyStore> make_memory_key_store(std::string service) {
  return std::make_shared<MemoryKeyStore>(std::move(service));
}

}  // namespace qm::keystore
