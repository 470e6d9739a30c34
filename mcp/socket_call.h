#pragma once
// One signed call to Quillmere over its local socket: connect, send the request line, read the
// reply line, check its proof.
#include <string>

namespace qm::mcp {

struct ClientSettings {
  std::string client;  // QM_MCP_CLIENT
  std::string pipe;    // QM_MCP_PIPE
  std::string token;   // QM_MCP_TOKEN
};

struct CallOutcome {
  bool ok = false;
  // ok: the tool's result as JSON text. Otherwise a sentence for the model and the user.
  std::string text;
};

CallOutcome call_quillmere(const ClientSettings& settings, const std::string& tool,
                           const std::string& args_json);

}  // namespace qm::mcp
