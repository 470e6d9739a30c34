#include "runtime/ai_state.h"

namespace qm::app {

ai::KeyAccess key_access(std::shared_ptr<keystore::KeyStore> store) {
  ai::KeyAccess keys;
  keys.get = [store](std::string_view account) { return store->get(account); };
  keys.set = [store](std::string_view account, std::string_view text) {
    return store->set(account, text);
  };
  keys.remove = [store](std::string_view account) { return store->remove(account); };
  return keys;
}

}  // namespace qm::app
