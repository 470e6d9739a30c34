/*
 * Puts together the AI side of a run in one AiState. Key access and the provider table come first,
 * and the gateway is built last from options holding copies of both, so state and gateway share
 * the same provider objects and key store.
 */
#include "runtime/ai_state.h"

#include "ai/conversion_run.h"

namespace qm::app {

ai::KeyAccess key_access(std::shared_ptr<keystore::KeyStore> store) {
  ai::KeyAccess keys;
  // Each callback holds its own shared pointer, so the key store lives as long as a copy of any of
  // them.
  keys.get = [store](std::string_view account) { return store->get(account); };
  keys.set = [store](std::string_view account, std::string_view text) {
    return store->set(account, text);
  };
  keys.remove = [store](std::string_view account) { return store->remove(account); };
  return keys;
}

std::shared_ptr<AiState> build_ai_state(const std::shared_ptr<store::Store>& store, Shell& shell,
                                        std::shared_ptr<keystore::KeyStore> key_store,
                                        const std::optional<std::string>& base_url_override) {
  auto ai = std::make_shared<AiState>();
  ai->base_url_override = base_url_override;
  ai->keys = key_access(std::move(key_store));
  ai->providers = ai::build_providers(base_url_override);
  ai::GatewayOptions o;
  o.providers = ai->providers;
  o.keys = ai->keys;
  o.stage = ai::make_conversion_stage();
  // The shell outlives every request task: it is torn down only after the quit sequence.
  o.events = [&shell](const ai::ChunkEvent& e) {
    (void)shell.emit_event_to("main", "qm://conversion", ai::write_conversion_event(e));
  };
  // Must be read before the options are moved into the gateway below. The cast drops fractions of
  // a second.
  ai->models_wait = std::chrono::duration_cast<std::chrono::seconds>(o.limits.idle_limit);
  ai->gateway = ai::build_ai_gateway(*store, std::move(o));
  return ai;
}

}  // namespace qm::app
