#pragma once
// The AI state that set-up registers with the application handle: the test address that stands
// in for the hosted providers, the run's keychain access and (once built) the gateway.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/gateway.h"
#include "ai/provider.h"
#include "ai/saved_key.h"
#include "keystore/key_store.h"
#include "runtime/shell.h"
#include "store/store.h"

namespace qm::app {

struct AiState {
  std::optional<std::string> base_url_override;
  ai::KeyAccess keys;
  // The provider table, in the order find_provider searches it.
  std::vector<std::shared_ptr<const ai::Provider>> providers;
  // How long a model list may take (the gateway's idle limit).
  std::chrono::seconds models_wait{120};
  std::shared_ptr<ai::Gateway> gateway;
};

// The AI layer's view of a key store; the store is shared, not copied.
ai::KeyAccess key_access(std::shared_ptr<keystore::KeyStore> store);

// The AI state of a run: the gateway built on the vault (conversions an earlier run left running
// are marked interrupted), its progress going to the main window as "qm://conversion".
std::shared_ptr<AiState> build_ai_state(const std::shared_ptr<store::Store>& store, Shell& shell,
                                        std::shared_ptr<keystore::KeyStore> key_store,
                                        const std::optional<std::string>& base_url_override);

}  // namespace qm::app
