#pragma once
// The signed request protocol: whether a request line is well formed, from a registered client,
// signed with that client's token and not answered before; then the tool's answer, signed with
// the same token. Every outcome is a Reply.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "json/json.h"
#include "keystore/key_store.h"
#include "local_api/replay_memory.h"
#include "local_api/request.h"
#include "store/store.h"

namespace qm::local_api {

// Runs a tool for a client: the compact JSON text of its result, or the refusal.
using ToolCaller = std::function<CoreResult<std::string>(
    std::string_view client, std::string_view tool, const json::Value& args)>;

// Shared by the listener and every connection.
struct LocalApiState {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<keystore::KeyStore> key_store;
  std::unique_ptr<ReplayMemory> replay = std::make_unique<ReplayMemory>();
  ToolCaller call_tool;
};

Reply handle_local_api_request(LocalApiState& state, std::string_view line);

// The reply signed with the token over the nonce, or unsigned without a token.
Reply sign_local_api_reply(const std::string* token, std::string_view nonce, bool ok,
                           std::string body);

}  // namespace qm::local_api
