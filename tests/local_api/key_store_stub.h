#pragma once
// The in-memory key store with failures that a test can switch on, one per operation.
#include <optional>
#include <string>

#include "keystore/key_store.h"

namespace qm::test {

class ScriptedKeyStore : public keystore::KeyStore {
 public:
  ScriptedKeyStore() : KeyStore("test"), inner_(keystore::make_memory_key_store("test")) {}

  std::optional<std::string> fail_get, fail_set, fail_remove;
  int calls = 0;

  Result<std::optional<std::string>, std::string> get(std::string_view account) override {
    ++calls;
    if (fail_get) return make_err(*fail_get);
    return inner_->get(account);
  }
  Result<void, std::string> set(std::string_view account, std::string_view secret) override {
    ++calls;
    if (fail_set) return make_err(*fail_set);
    return inner_->set(account, secret);
  }
  Result<bool, std::string> remove(std::string_view account) override {
    ++calls;
    if (fail_remove) return make_err(*fail_remove);
    return inner_->remove(account);
  }
  // What the keychain holds, without counting as a call.
  std::optional<std::string> peek(std::string_view account) {
    auto r = inner_->get(account);
    return r.ok() ? r.value() : std::nullopt;
  }

 private:
  std::shared_ptr<keystore::KeyStore> inner_;
};

}  // namespace qm::test
