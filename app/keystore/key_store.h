#pragma once
// Secrets (AI keys, client tokens) by (service, account). The Secret Service implementation keeps
// them in the desktop keyring; the in-memory one serves tests and runs without a keyring. No
// secret ever appears in an error text.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qm::keystore {

class KeyStore {
 public:
  explicit KeyStore(std::string service) : service_(std::move(service)) {}
  virtual ~KeyStore() = default;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  const std::string& service() const { return service_; }

  // Failures are the credential store's own text: the caller words the answer around it, and no
  // caller needs to tell one failure from another.
  //
  // The stored text, none only when the store answers that there is no such entry, or the
  // failure message (a locked or unreachable store is a failure, never none).
  virtual Result<std::optional<std::string>, std::string> get(std::string_view account) = 0;
  virtual Result<void, std::string> set(std::string_view account, std::string_view secret) = 0;
  // True when an entry was deleted, false when there was none.
  virtual Result<bool, std::string> remove(std::string_view account) = 0;

 private:
  std::string service_;
};

// The service of the default data folder: the application identifier.
std::string default_key_store_service();
// The identifier, ".test-", and the 64-bit FNV-1a hash of the folder path's UTF-8 text
// (invalid sequences replaced by U+FFFD) as 16 lower-case hex digits.
std::string key_store_service_for_folder(const std::filesystem::path& folder);
uint64_t fnv1a64(std::string_view bytes);

std::shared_ptr<KeyStore> make_memory_key_store(std::string service);

// The desktop keyring through libsecret. A call the keyring does not answer within `timeout`
// (a locked keyring waiting for a password prompt blocks forever) fails with a message instead.
std::shared_ptr<KeyStore> make_secret_service_key_store(
    std::string service, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Overwrites the bytes of a string that held a secret.
void wipe(std::string& s);

}  // namespace qm::keystore
