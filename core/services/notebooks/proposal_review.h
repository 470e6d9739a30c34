#pragma once
// The review actions that answer with the draft: opening a proposal marks it seen, archiving
// sets it aside or brings it back, arranging moves one pending section of any draft in review.
// Each is one write; the draft is read inside it, so it shows the committed state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "services/conversion/draft.h"
#include "store/store.h"

namespace qm::services {

inline constexpr const char* kDraftFinished = "this draft can no longer be changed";

CoreResult<ConversionDraft> mark_proposal_seen(store::Store& store, std::string_view id);
CoreResult<ConversionDraft> archive_proposal(store::Store& store, std::string_view id,
                                             bool archived);
// No parent is the top level; a negative index counts as 0.
CoreResult<ConversionDraft> arrange_proposal(store::Store& store, std::string_view section_id,
                                             const std::optional<std::string>& parent,
                                             int64_t index);

}  // namespace qm::services
