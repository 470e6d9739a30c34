#pragma once
// Whether AI may be used for a context, and where its material may be sent: the per-context
// switch with its history, and the destinations agreed to one by one. A destination agreed to
// is kept for ever; withdrawing one marks it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/destination.h"
#include "store/actor.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

struct AiGrant {
  std::string id;
  std::string context_id;
  std::string connection_id;
  std::string provider;
  std::string endpoint;
  store::AiReach endpoint_reach = store::AiReach::Remote;
  store::AiReach reach = store::AiReach::Remote;
  bool network_confirmed = false;
  int64_t created_at = 0;
  store::Origin origin;
  std::optional<int64_t> revoked_at;
  std::optional<store::Origin> revoked_by;  // set exactly when revoked_at is
};

struct AiSetting {
  std::string context_id;
  bool enabled = false;
  std::optional<int64_t> updated_at;
  std::vector<AiGrant> grants;  // the live ones, oldest first
};

// NotFound "context {id}" when no contexts row has that id; a deleted or archived one exists.
CoreStatus ensure_context_exists(store::Connection& c, std::string_view context_id);
// Off, with no time, when the context never had the switch set. Does not test that it exists.
CoreResult<AiSetting> read_context_ai_setting(store::Connection& c, std::string_view context_id);
// The live grants by created_at, then insertion order.
CoreResult<std::vector<AiGrant>> list_context_ai_grants(store::Connection& c,
                                                        std::string_view context_id);
// Withdraws one grant inside the caller's write, as the transaction's actor.
CoreStatus revoke_ai_grant(store::Tx& tx, std::string_view grant_id);

// The switch, as the store's actor; every change withdraws every live grant of the context.
CoreResult<AiSetting> set_context_ai_enabled(store::Store& store, std::string_view context_id,
                                             bool enabled);
// The live grant for the destination, made when there is none.
CoreResult<AiGrant> allow_ai_destination(store::Store& store, const AiDestination& d,
                                         std::string_view context_id, bool confirm_local_network);
// Withdraws a grant; one already withdrawn stays as it is. NotFound "AI destination {id}".
CoreStatus revoke_ai_destination(store::Store& store, std::string_view grant_id);

void write_ai_grant(json::Writer& w, const AiGrant& g);
void write_ai_setting(json::Writer& w, const AiSetting& s);

}  // namespace qm::services
