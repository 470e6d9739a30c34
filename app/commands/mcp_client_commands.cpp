// The Settings view's management of outside AI clients: the registry, the clients' tokens in the
// keychain and the configuration handed to the companion program. Only the main window may.
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "local_api/client_config.h"
#include "local_api/mcp_service.h"
#include "local_api/signing.h"
#include "services/mcp/client_registry.h"

namespace qm::app {

namespace {

namespace mcp = services::mcp;
using local_api::McpService;

// Manages the outside clients and what they may see, for the main window only. Each handler first
// passes the guard, which yields the store and the service together, and only then reads its
// arguments. A client lives in two places, its record in the store and its token in the key store
// under an account name derived from the client's id, so adding and removing touch both in a fixed
// order. The configuration reply is the one that carries a token, and its working copies are wiped
// once it is written.
struct McpCall {
  std::shared_ptr<AppState> state;
  std::shared_ptr<McpService> service;
};

// The window is tested first, so another window gets mcp_not_here whether or not the vault is
// open. The state and the service must both be registered, so handlers can use the two pointers
// without testing them.
Result<McpCall, Reply> require_mcp(CommandCall& call) {
  if (call.window() != "main") {
    return make_err(reply_error(
        CommandError{"mcp_not_here", "AI clients can only be managed from the main window"}));
  }
  auto state = call.app().app_state();
  auto service = call.app().get<McpService>();
  if (!state || !service) return make_err(reply_bridge(BridgeError{"the vault is not open"}));
  return McpCall{std::move(state), std::move(service)};
}

// Expands to several statements and declares qm_guard_, so it can stand only once in a scope and
// not as the body of an if without braces. The return inside it leaves the calling handler.
#define QM_MCP(decl, call)                       \
  auto qm_guard_ = require_mcp(call);            \
  if (!qm_guard_.ok()) return qm_guard_.error(); \
  decl = std::move(qm_guard_).value()

Reply respond_client(const CoreResult<mcp::AiClient>& r) {
  return reply_command_result(r, mcp::write_ai_client);
}

// 32 bytes of the system's secure random source as 64 lower-case hex digits.
Result<std::string, std::string> new_token() {
  unsigned char bytes[32];
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop carries on from where it
  // stopped: 20 bytes first, then a request for the remaining 12.
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      // A call interrupted by a signal delivered nothing and is simply repeated; other errors end
      // the attempt.
      if (errno == EINTR) continue;
      return make_err(std::string(std::strerror(errno)));
    }
    filled += static_cast<size_t>(n);
  }
  std::string raw(reinterpret_cast<const char*>(bytes), sizeof bytes);
  std::string token = local_api::hex_encode(raw);
  // Both binary copies are cleared once the hex form exists. explicit_bzero is used for the array
  // because an ordinary memset on a buffer that is not read again may be optimised away.
  keystore::wipe(raw);
  explicit_bzero(bytes, sizeof bytes);
  return token;
}

// Takes the client and token by value, so callers move theirs in. The wipes must follow
// write_client_config, which still reads the config; both fields are cleared because the JSON text
// is built with the token.
Reply respond_config(const McpService& service, mcp::AiClient client, std::string token) {
  local_api::McpClientConfig config =
      local_api::build_client_config(service, std::move(client), std::move(token));
  json::Writer w;
  local_api::write_client_config(w, config);
  keystore::wipe(config.token);
  keystore::wipe(config.json);
  return reply_json(w.take());
}

Reply mcp_clients(CommandCall& call) {
  QM_MCP(auto mc, call);
  return reply_command_result(mcp::list_ai_clients(*mc.state->store), mcp::write_ai_clients);
}

Reply mcp_client_add(CommandCall& call) {
  QM_MCP(auto mc, call);
  QM_ARG(std::string name, extract_text_argument(call, "name"));
  // Registration comes first because the token's account name needs the id that it assigns.
  auto client = mcp::register_ai_client(*mc.state->store, name);
  if (!client.ok()) return reply_core_error(client.error());
  auto token = new_token();
  if (!token.ok()) {
    // The client stays registered without a token: its requests are refused until it is removed.
    return reply_error(CommandError{"failed", "no randomness available: " + token.error()});
  }
  auto kept = mc.service->key_store->set(local_api::token_account(client->id), token.value());
  // If the key store refuses the token, the registration is taken back, so a failed add does not
  // leave a client that could not sign in. The result of that removal is ignored and the caller
  // hears of the key store's error.
  if (!kept.ok()) {
    keystore::wipe(token.value());
    (void)mcp::remove_ai_client(*mc.state->store, client->id);
    return reply_error(CommandError{"key_store", "the token could not be kept: " + kept.error()});
  }
  return respond_config(*mc.service, std::move(client).value(), std::move(token).value());
}

Reply mcp_client_config(CommandCall& call) {
  QM_MCP(auto mc, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  auto clients = mcp::list_ai_clients(*mc.state->store);
  if (!clients.ok()) return reply_core_error(clients.error());
  // Points into the list held by clients, which must therefore outlive its use below. A revoked
  // client is passed over and gives the same not_found answer as an unknown id.
  mcp::AiClient* found = nullptr;
  for (mcp::AiClient& c : clients.value()) {
    if (c.id == id && !c.revoked_at) found = &c;
  }
  if (!found) return reply_error(CommandError{"not_found", "no such client"});
  auto token = mc.service->key_store->get(local_api::token_account(id));
  if (!token.ok()) return reply_error(CommandError{"key_store", token.error()});
  // An error above means the key store could not be read; an empty value here means that it was
  // read and holds no token for this client.
  if (!token.value()) {
    return reply_error(CommandError{"not_found", "this client's token is not on this computer"});
  }
  std::string text = std::move(*token.value());
  return respond_config(*mc.service, std::move(*found), std::move(text));
}

Reply mcp_client_remove(CommandCall& call) {
  QM_MCP(auto mc, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  auto removed = mcp::remove_ai_client(*mc.state->store, id);
  // When the registry refuses the removal, the handler stops before the key store, so a client
  // that is still registered keeps its token.
  if (!removed.ok()) return reply_core_error(removed.error());
  // The client can no longer call whatever happens here; a token left in the keychain is still
  // a secret the user must know about, so the failure is reported rather than passed over.
  auto deleted = mc.service->key_store->remove(local_api::token_account(id));
  if (!deleted.ok()) {
    return reply_error(CommandError{
        "key_store",
        "the client was removed, but its token could not be deleted from the keychain: " +
            deleted.error()});
  }
  // Answers with the client as the registry returned it, and is reached only when the token's
  // deletion succeeded too.
  return respond_client(removed);
}

// The flag is set to the value given and not toggled, so repeating a call asks for the same state.
Reply mcp_client_allow_proposals(CommandCall& call) {
  QM_MCP(auto mc, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(bool allowed, extract_bool_argument(call, "allowed"));
  return respond_client(mcp::set_client_may_propose(*mc.state->store, id, allowed));
}

Reply mcp_context_exclude(CommandCall& call) {
  QM_MCP(auto mc, call);
  QM_ARG(std::string client_id, extract_text_argument(call, "client_id"));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  return respond_client(mcp::exclude_client_context(*mc.state->store, client_id, context_id));
}

Reply mcp_context_include(CommandCall& call) {
  QM_MCP(auto mc, call);
  QM_ARG(std::string client_id, extract_text_argument(call, "client_id"));
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  return respond_client(mcp::include_client_context(*mc.state->store, client_id, context_id));
}

constexpr int64_t kDefaultLogLimit = 200;
constexpr int64_t kMaxLogLimit = 1000;

Reply mcp_access_log(CommandCall& call) {
  QM_MCP(auto mc, call);
  QM_ARG(auto client_id, extract_opt_text_argument(call, "client_id"));
  QM_ARG(auto limit, extract_opt_integer_argument<int64_t>(call, "limit"));
  // Only a given limit is clamped: -5 becomes 1 and 5000 becomes 1000, while an omitted one gives
  // 200.
  const int64_t n = limit ? std::clamp<int64_t>(*limit, 1, kMaxLogLimit) : kDefaultLogLimit;
  return reply_command_result(mcp::read_access_log(*mc.state->store, client_id, n),
                              mcp::write_access_log);
}

#undef QM_MCP

}  // namespace

void register_mcp_client_commands(CommandTable& table) {
  table.add("mcp_clients", mcp_clients);
  table.add("mcp_client_add", mcp_client_add);
  table.add("mcp_client_config", mcp_client_config);
  table.add("mcp_client_remove", mcp_client_remove);
  table.add("mcp_client_allow_proposals", mcp_client_allow_proposals);
  table.add("mcp_context_exclude", mcp_context_exclude);
  table.add("mcp_context_include", mcp_context_include);
  table.add("mcp_access_log", mcp_access_log);
}

}  // namespace qm::app
