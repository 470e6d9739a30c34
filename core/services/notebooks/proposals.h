#pragma once
// Proposals that outside AI clients send (generations of provider "mcp"): the lists of one
// context, the notices of new ones waiting and the unread counts per context, and deleting one
// that still waits (it stays, discarded, as the record of what was decided).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/conversion_record.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services {

struct ProposalContextRef {
  std::string context_id;
  std::string title;                 // '' when the context row does not exist
  std::string role;                  // 'origin' or 'contributing', as stored
  std::optional<std::string> state;  // "deleted", "archived" or none
};

struct ProposalSummary {
  std::string id;
  std::string title;
  std::string client;
  store::ConversionStatus status = store::ConversionStatus::Review;
  bool unread = false;
  bool archived = false;
  std::string origin_context_id;
  std::string origin_context_title;
  std::vector<ProposalContextRef> contexts;
  int64_t sections = 0;
  std::string preview;
  bool updates = false;
  std::optional<std::string> notebook_id;
  int64_t created_at = 0;
};

struct UnreadCount {
  std::string context_id;
  int64_t unread = 0;
};

inline constexpr int64_t kProposalListLimit = 200;
inline constexpr const char* kOnlyWaitingDeleted =
    "only a proposal still waiting can be deleted: one that was saved stays as the record of what "
    "was decided";

// The origin first, then by position, then by context id.
CoreResult<std::vector<ProposalContextRef>> load_proposal_contexts(store::Connection& c,
                                                                   std::string_view generation_id);

// Every proposal that draws on the context in any role; archived ones only when asked.
CoreResult<std::vector<ProposalSummary>> list_context_proposals(store::Store& store,
                                                                std::string_view context_id,
                                                                bool include_archived);
// Unread, active proposals in review with at least one live context.
CoreResult<std::vector<ProposalSummary>> list_proposal_notices(store::Store& store);
CoreResult<std::vector<UnreadCount>> proposal_unread_counts(store::Store& store);

// Invalid "only you can {what}" when the store writes for someone other than the user.
CoreStatus ensure_user_may(const store::Store& store, std::string_view what);

// Discards a proposal in review: its pending sections rejected, the proposal seen.
CoreStatus delete_proposal(store::Store& store, std::string_view id);

void write_proposal_contexts(json::Writer& w, const std::vector<ProposalContextRef>& list);
void write_proposal_summaries(json::Writer& w, const std::vector<ProposalSummary>& list);
void write_unread_counts(json::Writer& w, const std::vector<UnreadCount>& list);

}  // namespace qm::services
