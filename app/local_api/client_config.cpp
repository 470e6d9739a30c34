/*
 * Assembles the connection details for one AI client and writes them out as JSON. The companion
 * and socket paths are first made valid UTF-8, then put with the client's id and token into a text
 * ready to paste, and the finished record is serialised with that text as one of its fields.
 */
#include "local_api/client_config.h"

#include <system_error>

#include "base/utf8.h"

namespace qm::local_api {

namespace {

// Callers add no quotation marks, so those around the value have to come from append_escaped.
std::string quoted(std::string_view s) {
  std::string out;
  json::append_escaped(out, s);
  return out;
}

}  // namespace

std::string client_config_json(std::string_view client_id, std::string_view command,
                               std::string_view pipe, std::string_view token) {
  // Written by hand: the program's writer is compact only, and this text is read by people.
  std::string out = "{\n";
  out += "  \"mcpServers\": {\n";
  out += "    \"quillmere\": {\n";
  out += "      \"args\": [],\n";
  out += "      \"command\": " + quoted(command) + ",\n";
  out += "      \"env\": {\n";
  out += "        \"QM_MCP_CLIENT\": " + quoted(client_id) + ",\n";
  out += "        \"QM_MCP_PIPE\": " + quoted(pipe) + ",\n";
  out += "        \"QM_MCP_TOKEN\": " + quoted(token) + "\n";
  out += "      }\n";
  out += "    }\n";
  out += "  }\n";
  out += "}";
  return out;
}

McpClientConfig build_client_config(const McpService& service, services::mcp::AiClient client,
                                    std::string token) {
  McpClientConfig config;
  config.command = valid_utf8(service.companion_path.native());
  std::error_code ec;
  // An empty path means the companion's place is unknown. The check uses the real path, not the
  // cleaned text in command, and a file system error counts as not found instead of throwing.
  config.command_found = !service.companion_path.empty() &&
                         std::filesystem::is_regular_file(service.companion_path, ec);
  config.pipe = valid_utf8(service.socket_path.native());
  // Must come before the two moves below, which leave the id and the token unusable.
  config.json = client_config_json(client.id, config.command, config.pipe, token);
  config.client = std::move(client);
  config.token = std::move(token);
  return config;
}

// The json field is itself a string, so its quotes and line breaks are escaped once more here.
void write_client_config(json::Writer& w, const McpClientConfig& config) {
  w.begin_object().key("client");
  services::mcp::write_ai_client(w, config.client);
  w.field("command", config.command)
      .field("command_found", config.command_found)
      .field("pipe", config.pipe)
      .field("token", config.token)
      .field("json", config.json)
      .end_object();
}

}  // namespace qm::local_api
