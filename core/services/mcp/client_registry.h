#pragma once
// The outside AI clients the user registered, what each may not read, whether each may propose
// notes, and the log of their calls. Only the person at the computer changes the registry; its
// writes record no change (the Settings view learns of them from the command's answer). A
// client's token is not here: it lives in the keychain.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services::mcp {

struct ClientContext {
  std::string context_id;
  std::string context_title;
  bool ai_enabled = false;  // the context's AI switch is on
  bool excluded = false;    // the client has a live exclusion for it
};

struct AiClient {
  std::string id;
  std::string name;
  int64_t created_at = 0;
  std::optional<int64_t> revoked_at;
  bool may_propose = false;  // false for a removed client, whatever is stored
  // Every context neither deleted nor archived, by lower-cased title then id; empty once removed.
  std::vector<ClientContext> contexts;
};

struct AccessLogEntry {
  std::string id;
  std::string client_id;
  std::string client_name;  // empty when no client has the id
  std::string tool;
  std::vector<std::string> subjects;
  std::string outcome;  // "ok" or "refused"
  int64_t at = 0;
};

// NotFound "client {id}" when no row has the id (removed clients have rows).
CoreResult<AiClient> load_ai_client(store::Connection& c, std::string_view id);
// Live clients first, newest first, then by id; on the reader connection.
CoreResult<std::vector<AiClient>> list_ai_clients(store::Store& store);
// Newest first, of one client or of all; on the reader connection.
CoreResult<std::vector<AccessLogEntry>> read_access_log(store::Store& store,
                                                        const std::optional<std::string>& client,
                                                        int64_t limit);

// Each write refuses any actor but the user first ("only you can ..."), then runs as one write
// transaction and answers the client as it stands after the change.
CoreResult<AiClient> register_ai_client(store::Store& store, std::string_view name);
CoreResult<AiClient> set_client_may_propose(store::Store& store, std::string_view id, bool allowed);
// Removing a removed client writes nothing and answers it unchanged.
CoreResult<AiClient> remove_ai_client(store::Store& store, std::string_view id);
CoreResult<AiClient> exclude_client_context(store::Store& store, std::string_view client_id,
                                            std::string_view context_id);
CoreResult<AiClient> include_client_context(store::Store& store, std::string_view client_id,
                                            std::string_view context_id);

// {"id","name","created_at","revoked_at","may_propose","contexts":[{"context_id",
// "context_title","ai_enabled","excluded"}]}
void write_ai_client(json::Writer& w, const AiClient& c);
void write_ai_clients(json::Writer& w, const std::vector<AiClient>& clients);
// [{"id","client_id","client_name","tool","subjects","outcome","at"}]
void write_access_log(json::Writer& w, const std::vector<AccessLogEntry>& entries);

}  // namespace qm::services::mcp
