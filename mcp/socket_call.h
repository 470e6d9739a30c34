#pragma once
// One signed call to Quillmere over its local socket: connect, send the request line, read the
// reply line, check its proof.
#include <cstddef>
#include <mutex>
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

// The longest request line Quillmere reads, its newline included.
constexpr size_t kMaxRequestLine = 1'048'576;

// Lets another thread give up a call under way: its socket is shut down, so that a call
// waiting for its reply ends at once.
class CallCancel {
 public:
  void cancel();
  bool cancelled();
  // The call's socket, while it is open; false when the call was given up before.
  bool attach(int fd);
  void detach();

 private:
  std::mutex mutex_;
  int fd_ = -1;
  bool cancelled_ = false;
};

CallOutcome call_quillmere(const ClientSettings& settings, const std::string& tool,
                           const std::string& args_json, CallCancel* cancel = nullptr);

}  // namespace qm::mcp
