#pragma once
// The tree of a draft's sections: what was proposed never changes, and a section the user moves
// gets a placement of its own that takes the proposed one's place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::services {

struct ProposalPlacement {
  std::string id;
  std::optional<std::string> parent_proposal_id;
  int64_t position = 0;
  bool placed = false;
  std::optional<std::string> placed_parent;
  std::optional<int64_t> placed_position;

  const std::optional<std::string>& parent() const {
    return placed ? placed_parent : parent_proposal_id;
  }
  int64_t effective_position() const { return placed ? placed_position.value_or(0) : position; }
};

struct ProposalTree {
  std::vector<size_t> roots;
  std::unordered_map<std::string, std::vector<size_t>> children;
};

struct PlacementChange {
  std::string id;
  std::optional<std::string> parent;
  int64_t position = 0;
};

inline constexpr int64_t kProposalNestingLimit = 6;
inline constexpr const char* kProposalArchived = "this proposal is archived: bring it back first";
inline constexpr const char* kNotAnAiAppProposal = "this is not a proposal from an AI app";

// Every section of the draft, whatever its status, by position and id.
CoreResult<std::vector<ProposalPlacement>> load_draft_placements(store::Connection& c,
                                                                 std::string_view generation_id);
// Only the pending sections.
CoreResult<std::vector<ProposalPlacement>> load_proposal_placements(store::Connection& c,
                                                                    std::string_view generation_id);

ProposalTree build_proposal_tree(const std::vector<ProposalPlacement>& placements);
// Pre-order (index, depth) for every placement; sections in a cycle of parents follow the roots.
std::vector<std::pair<size_t, int64_t>> tree_order(
    const std::vector<ProposalPlacement>& placements);
// The changes that place `section` at `index` (not negative) under `parent`, or the refusal.
Result<std::vector<PlacementChange>, std::string> move_proposal_note(
    const std::vector<ProposalPlacement>& placements, std::string_view section,
    const std::optional<std::string>& parent, int64_t index);

// Invalid kProposalArchived when the proposal was set aside.
CoreStatus ensure_proposal_not_archived(bool archived);
// Invalid kNotAnAiAppProposal unless the provider is exactly "mcp".
CoreStatus ensure_ai_app_proposal(std::string_view provider);

}  // namespace qm::services
