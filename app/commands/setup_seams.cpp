// Nothing of these subsystems is built yet; each seam does nothing until its owner lands.
#include "commands/setup_seams.h"

namespace qm::app {

Result<void, std::string> prepare_vault_environment(const SeamContext&,
                                                    std::shared_ptr<store::Store>&,
                                                    DeviceSettings&) {
  return {};
}

void recover_work_timer(const SeamContext&, const std::shared_ptr<store::Store>&) {}

void start_work_heartbeat(const SeamContext&, const std::shared_ptr<store::Store>&) {}

void start_ai_gateway(const SeamContext&, const std::shared_ptr<store::Store>&,
                      const std::optional<std::string>&) {}

void start_local_api(const SeamContext&, const std::shared_ptr<store::Store>&) {}

void start_knowledge_worker(const SeamContext&, const std::shared_ptr<store::Store>&) {}

}  // namespace qm::app
