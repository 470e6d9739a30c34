#pragma once
// The user's edits of a draft waiting for review. What the model wrote never changes: the edits
// sit beside it until the draft is approved or discarded, and the acceptance of a replacement
// holds only for the exact title and text it was given for.
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "services/conversion/draft.h"
#include "store/store.h"

namespace qm::services {

struct DraftEdit {
  std::string proposal_id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<bool> included;
  bool reset = false;  // drops the edited title and text; title, body and included are ignored
  std::optional<bool> accept_replacement;
};

CoreResult<ConversionDraft> edit_draft_section(store::Store& store, const DraftEdit& edit);
// None clears the edited title, as does a title equal to the proposed one once normalised.
CoreResult<ConversionDraft> set_draft_title(store::Store& store, std::string_view conversion_id,
                                            const std::optional<std::string>& title);

}  // namespace qm::services
