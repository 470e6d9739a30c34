/*
 * Names the key store account of a client's token and locates the companion program.
 */
#include "local_api/mcp_service.h"

#include <system_error>

namespace qm::local_api {

std::string token_account(std::string_view client_id) {
  return "mcp-client:" + std::string(client_id);
}

std::filesystem::path companion_beside_executable() {
  std::error_code ec;
  // This link leads to the running executable whatever the working directory is.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return {};
  return self.parent_path() / kCompanionFileName;
}

}  // namespace qm::local_api
