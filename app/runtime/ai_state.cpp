#include "runtime/ai_state.h"

#include "services/conversion/stop_running.h"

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

namespace {

// The conversion layer's side of the gateway until conversions can be started from this version:
// what an earlier run left running is stopped, and nothing else may run.
class ConversionsNotStarted final : public ai::ConversionStage {
 public:
  CoreResult<std::optional<std::string>> check_may_run(store::Store&, const std::string&,
                                                       const ai::Destination&) override {
    return std::optional<std::string>("not_running");
  }
  CoreStatus stop_running(store::Tx& tx, const std::optional<std::string>& id,
                          std::string_view reason) override {
    return services::stop_running_conversions(tx, id, reason);
  }
  CoreResult<ai::ConversionRecord> load(store::Tx&, const std::string& id) override {
    return fail(CoreError::not_found("conversion " + id));
  }
  CoreStatus check_destination(store::Tx&, const std::string&, const ai::Destination&) override {
    return {};
  }
  CoreResult<std::optional<std::string>> stop_reason(store::Tx&, const std::string&,
                                                     const ai::Destination&) override {
    return std::optional<std::string>("not_running");
  }
  CoreResult<ai::PlanStep> plan_next(store::Tx&, const std::string& id) override {
    return fail(CoreError::not_found("conversion " + id));
  }
  CoreStatus set_status(store::Tx&, const std::string& id, std::string_view, std::string_view,
                        std::string_view) override {
    return fail(CoreError::not_found("conversion " + id));
  }
  CoreStatus touch(store::Tx&, const std::string& id) override {
    return fail(CoreError::not_found("conversion " + id));
  }
  CoreResult<std::optional<std::string>> validate_reply(store::Tx&, const std::string& id,
                                                        const std::string&) override {
    return fail(CoreError::not_found("conversion " + id));
  }
  CoreStatus check_actor(store::ActorKind, std::string_view) override { return {}; }
};

}  // namespace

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
  o.stage = std::make_shared<ConversionsNotStarted>();
  // The shell outlives every request task: it is torn down only after the quit sequence.
  o.events = [&shell](const ai::ChunkEvent& e) {
    (void)shell.emit_event_to("main", "qm://conversion", ai::write_conversion_event(e));
  };
  ai->models_wait = std::chrono::duration_cast<std::chrono::seconds>(o.limits.idle_limit);
  ai->gateway = ai::build_ai_gateway(*store, std::move(o));
  return ai;
}

}  // namespace qm::app
