#pragma once
// The configuration that registers the companion program with an AI client: the command to
// launch and the three variables it reads, as the JSON text the user pastes into the client.
#include <string>

#include "json/json.h"
#include "local_api/mcp_service.h"
#include "services/mcp/client_registry.h"

namespace qm::local_api {

struct McpClientConfig {
  services::mcp::AiClient client;
  std::string command;  // the companion's path as UTF-8 (invalid bytes as U+FFFD)
  bool command_found = false;
  std::string pipe;
  std::string token;
  std::string json;
};

McpClientConfig build_client_config(const McpService& service, services::mcp::AiClient client,
                                    std::string token);

// {"mcpServers":{"quillmere":{"args":[],"command":…,"env":{"QM_MCP_CLIENT","QM_MCP_PIPE",
// "QM_MCP_TOKEN"}}}}, pretty, two spaces per level, keys in byte order, no final line break.
std::string client_config_json(std::string_view client_id, std::string_view command,
                               std::string_view pipe, std::string_view token);

// {"client","command","command_found","pipe","token","json"}
void write_client_config(json::Writer& w, const McpClientConfig& config);

}  // namespace qm::local_api
