#pragma once
// Approving a draft: the sections the user kept are written into a notebook (a new one, or the
// one the draft updates) in one write, each note saying where its text came from, and every
// section and the conversion itself are marked decided.
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "store/store.h"

namespace qm::services {

// The id of the notebook written, as the store's actor. A replacement whose note moved on since
// the draft was written is not applied: it turns stale and the conversion partly applied.
CoreResult<std::string> approve_conversion(store::Store& store, std::string_view conversion_id);

}  // namespace qm::services
