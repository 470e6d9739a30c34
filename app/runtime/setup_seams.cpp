// The start-up steps of subsystems built elsewhere; a seam does nothing until its owner lands.
#include "runtime/setup_seams.h"

#include <cstdio>

#include "knowledge/index_worker.h"
#include "knowledge/query_embedding.h"
#include "local_api/mcp_service.h"
#include "local_api/server.h"
#include "runtime/ai_state.h"
#include "runtime/quit_sequence.h"
#include "runtime/tutorial_folder.h"
#include "services/mcp/dispatch.h"
#include "services/tutorial/tutorial_seed.h"
#include "services/tutorial/vault_environment.h"
#include "services/work/work.h"
#include "store/tx.h"

namespace qm::app {

namespace {

// A tutorial vault whose seed did not finish is thrown away with the tutorial's settings and
// opened again empty.
Result<void, std::string> start_tutorial_afresh(const SeamContext& ctx,
                                                std::shared_ptr<store::Store>& store,
                                                DeviceSettings& settings) {
  const std::filesystem::path& base = *ctx.launch.tutorial_base;
  store::close_store(*store);
  store.reset();
  QM_TRY(reset_tutorial(base));
  QM_TRY(ensure_tutorial_folder(base));
  auto loaded = load_device_settings(ctx.folders.config / "device.json");
  if (!loaded.ok()) return make_err(loaded.error().message());
  settings = std::move(loaded).value();
  auto reopened = store::open_store(ctx.folders.vault, settings.device_id);
  if (!reopened.ok()) return make_err(reopened.error().message());
  store = std::make_shared<store::Store>(std::move(reopened).value());
  return {};
}

}  // namespace

Result<void, std::string> prepare_vault_environment(const SeamContext& ctx,
                                                    std::shared_ptr<store::Store>& store,
                                                    DeviceSettings& settings) {
  auto env = services::vault_environment(*store);
  if (!env.ok()) return make_err(env.error().message());
  if (!ctx.launch.tutorial_mode) {
    if (env.value() == services::VaultEnvironment::Seeded ||
        env.value() == services::VaultEnvironment::Unfinished) {
      return make_err(std::string(kTutorialVaultRefused));
    }
    return {};
  }
  if (!ctx.launch.tutorial_base) return make_err(std::string("the tutorial folder is not known"));
  if (env.value() == services::VaultEnvironment::Unfinished) {
    QM_TRY(start_tutorial_afresh(ctx, store, settings));
  }
  auto prepared = services::prepare_tutorial_vault(*store);
  if (!prepared.ok()) return make_err(prepared.error().message());
  if (prepared.value()) {
    settings.active_context_id = *prepared.value();
    auto saved = save_device_settings(settings, ctx.folders.config / "device.json");
    if (!saved.ok()) return make_err(saved.error().message());
  }
  return {};
}

void recover_work_timer(const SeamContext&, const std::shared_ptr<store::Store>& store) {
  // A recovered session is not reported; the user finds it stopped.
  auto recovered = services::recover_work_session(*store);
  if (!recovered.ok()) {
    std::fprintf(stderr, "[quillmere] could not recover the work timer: %s\n",
                 recovered.error().message().c_str());
  }
}

void start_work_heartbeat(const SeamContext& ctx, const std::shared_ptr<store::Store>& store) {
  // The application handle keeps the heartbeat for the life of the process.
  ctx.app.manage(std::make_shared<services::WorkHeartbeat>(store));

  // A proper quit pauses the running session so that it is not stopped as left running at the
  // next start. Other steps of the sequence may already be registered: they are kept.
  auto previous = ctx.app.get<QuitSteps>();
  auto steps = std::make_shared<QuitSteps>(previous ? *previous : QuitSteps{});
  steps->pause_work = [store] {
    auto paused = services::pause_work(*store, store::store_now(*store));
    if (!paused.ok()) {
      std::fprintf(stderr, "[quillmere] could not pause the work timer: %s\n",
                   paused.error().message().c_str());
    }
  };
  ctx.app.manage(std::move(steps));
}

void start_ai_gateway(const SeamContext& ctx, const std::shared_ptr<store::Store>& store,
                      const std::optional<std::string>& base_url_override) {
  auto ai = build_ai_state(store, ctx.app.shell(), ctx.key_store, base_url_override);
  auto previous = ctx.app.get<QuitSteps>();
  auto steps = std::make_shared<QuitSteps>(previous ? *previous : QuitSteps{});
  steps->stop_ai_requests = [gateway = ai->gateway] {
    if (!gateway->close(std::chrono::seconds(1))) {
      std::fprintf(stderr, "[quillmere] an AI request could not be saved in time\n");
    }
  };
  ctx.app.manage(std::move(steps));
  ctx.app.manage(std::move(ai));
}

void start_local_api(const SeamContext& ctx, const std::shared_ptr<store::Store>& store) {
  auto service = std::make_shared<local_api::McpService>();
  service->socket_path = ctx.folders.data / local_api::kSocketFileName;
  service->companion_path = local_api::companion_beside_executable();
  service->key_store = ctx.key_store;

  auto api = std::make_shared<local_api::LocalApiState>();
  api->store = store;
  api->key_store = ctx.key_store;
  api->replay = std::make_unique<local_api::ReplayMemory>(ctx.folders.data /
                                                          local_api::kReplayJournalFileName);
  api->call_tool = [store](std::string_view client, std::string_view tool,
                           const json::Value& args) {
    return services::mcp::call_mcp_tool(
        *store, client, tool, args,
        [store](const std::string& query) { return knowledge::embed_search_query(*store, query); });
  };
  // Without the socket the program runs on; the failure was printed by the server.
  service->server = local_api::LocalApiServer::start(service->socket_path, std::move(api));
  ctx.app.manage(std::move(service));
}

void start_knowledge_worker(const SeamContext& ctx, const std::shared_ptr<store::Store>& store) {
  ctx.app.manage(knowledge::start_knowledge(store, ctx.folders.model_root));
}

}  // namespace qm::app
