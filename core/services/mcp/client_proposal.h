#pragma once
// Recording an outside AI client's proposal as a draft in review, in the shape of a
// conversion's draft, so that the user arranges, approves or discards it with the same tools.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "services/conversion/proposal_source.h"
#include "store/tx.h"

namespace qm::services::mcp {

// One note of a proposal, checked, with the sources it cites that the client may read.
struct ProposedNote {
  std::string title;                    // as sent, or empty
  std::string text;                     // as sent
  std::vector<ProposalSource> sources;  // in citing order, each once; tags empty
  int64_t unusable = 0;                 // cited ids that named nothing the client may read
  std::optional<std::string> replaces;
  std::optional<std::string> id;      // trimmed
  std::optional<std::string> parent;  // an earlier note's id
};

struct ClientProposal {
  std::string client_id;
  std::string client_name;
  std::optional<std::string> title;
  std::optional<std::string> notebook_id;
  std::vector<ProposedNote> notes;
  std::optional<std::string> request_id;
  std::string content_hash;
};

struct RecordedProposal {
  std::string id;
  int64_t sections = 0;
};

// Writes the proposal (status review, every section pending) inside the caller's transaction.
// Invalid when no note cites anything the client may read.
CoreResult<RecordedProposal> record_client_proposal(store::Tx& tx, const ClientProposal& p);

}  // namespace qm::services::mcp
