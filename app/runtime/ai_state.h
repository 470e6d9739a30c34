#pragma once
// The AI state that set-up registers with the application handle: the test address that stands
// in for the hosted providers, the run's keychain access and (once built) the gateway.
#include <memory>
#include <optional>
#include <string>

#include "ai/saved_key.h"
#include "keystore/key_store.h"

namespace qm::ai {
class Gateway;
}

namespace qm::app {

struct AiState {
  std::optional<std::string> base_url_override;
  ai::KeyAccess keys;
  std::shared_ptr<ai::Gateway> gateway;
};

// The AI layer's view of a key store; the store is shared, not copied.
ai::KeyAccess key_access(std::shared_ptr<keystore::KeyStore> store);

}  // namespace qm::app
