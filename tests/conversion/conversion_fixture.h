#pragma once
// The entries fixture with conversions: rows of exploration_generations with a scope, the AI
// setting and grants of a context, and the user's answers about other contexts, all as plain
// rows (the services that write them are tested on their own).
#include <optional>
#include <string>

#include "entries/vault.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/destination.h"
#include "services/conversion/scope.h"

namespace qm::services::testing {

class ConversionTest : public VaultTest {
 protected:
  static AiDestination remote_destination() {
    return {"conn", "openai", "https://api.example.com", store::AiReach::Remote, false};
  }

  // A conversion of `context` started for `d`; the scope names the context as converted.
  void generation(const std::string& id, const std::string& context, const Scope& scope,
                  const std::string& status = "running",
                  const AiDestination& d = remote_destination()) {
    exec(
        "INSERT INTO exploration_generations(id, context_id, method, prompt_version, scope, "
        "status, connection_id, provider, endpoint, reach, requested_model, created_at, "
        "updated_at) VALUES (?1, ?2, 'ai:flat@1', 'convert@3', ?3, ?4, ?5, ?6, ?7, ?8, 'm', 10, "
        "10)",
        {id, context, scope_json(scope), status, d.connection_id, d.provider, d.endpoint,
         std::string(code_of(d.reach()))});
  }
  static Scope scope_of(const std::string& context) {
    Scope s;
    s.context_id = context;
    s.contexts = {{context, Standing::Converted}};
    s.sources = {context};
    return s;
  }
  Conversion load(const std::string& id) {
    auto g = load_conversion(db(), id);
    EXPECT_TRUE(g.ok()) << g.error().message();
    return g.ok() ? g.value() : Conversion{};
  }

  void ai(const std::string& context, bool enabled) {
    exec(
        "INSERT INTO context_ai_policy(context_id, enabled, created_at, updated_at) VALUES (?1, "
        "?2, 1, 1) ON CONFLICT(context_id) DO UPDATE SET enabled = excluded.enabled",
        {context, int64_t{enabled ? 1 : 0}});
  }
  // A live grant for the destination as given (its reach may differ from `d`'s).
  void grant(const std::string& context, const AiDestination& d) {
    exec(
        "INSERT INTO context_ai_grants(id, context_id, connection_id, provider, endpoint, "
        "endpoint_reach, reach, network_confirmed, created_at, updated_at) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, 1, 1, 1)",
        {store::new_id(), context, d.connection_id, d.provider, d.endpoint,
         std::string(code_of(d.endpoint_reach)), std::string(code_of(d.reach()))});
  }
  // AI on and the remote destination granted.
  void allow(const std::string& context) {
    ai(context, true);
    grant(context, remote_destination());
  }
  void answer(const std::string& generation_id, const std::string& context,
              const std::string& decision, int64_t at,
              const AiDestination& d = remote_destination()) {
    exec(
        "INSERT INTO exploration_generation_approvals(id, generation_id, context_id, "
        "connection_id, provider, endpoint, reach, decision, reason, created_at) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?8, '{}', ?9)",
        {store::new_id(), generation_id, context, d.connection_id, d.provider, d.endpoint,
         std::string(code_of(d.reach())), decision, at});
  }
};

}  // namespace qm::services::testing
