#pragma once
// The steps of start-up whose subsystems are built elsewhere (the tutorial's example data, the
// work timer, the AI gateway and key store, the local socket server, the knowledge worker).
// Each is called by setup_app at its place in the order; each owner fills in its own.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/app_handle.h"
#include "runtime/setup.h"

namespace qm::app {

struct SeamContext {
  AppHandle& app;
  const LaunchState& launch;
  const DataFolders& folders;
  // The custom folder of the run (the tutorial's data folder, or QM_DATA_DIR), if any.
  const std::optional<std::filesystem::path>& custom_folder;
  const SetupOptions& options;
  // The run's key store; the AppState and the services that keep secrets share it.
  std::shared_ptr<keystore::KeyStore> key_store;
};

// After the vault opened: checks whom the vault belongs to (and in a tutorial run seeds or
// resets it, possibly reopening the store and changing the settings). An error is reported as
// a vault failure.
Result<void, std::string> prepare_vault_environment(const SeamContext& ctx,
                                                    std::shared_ptr<store::Store>& store,
                                                    DeviceSettings& settings);

// Stops a work session left running by a crash (prints its own failure), then starts the
// heartbeat thread.
void recover_work_timer(const SeamContext& ctx, const std::shared_ptr<store::Store>& store);
void start_work_heartbeat(const SeamContext& ctx, const std::shared_ptr<store::Store>& store);

// Builds and registers the AI gateway (running conversions are marked stopped), the run's key
// store, the local socket service and the knowledge index worker.
void start_ai_gateway(const SeamContext& ctx, const std::shared_ptr<store::Store>& store,
                      const std::optional<std::string>& base_url_override);
void start_local_api(const SeamContext& ctx, const std::shared_ptr<store::Store>& store);
void start_knowledge_worker(const SeamContext& ctx, const std::shared_ptr<store::Store>& store);

}  // namespace qm::app
