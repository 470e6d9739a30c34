#pragma once
// The thoughts of one context as checkpoints and the resume brief read them.
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "services/entries/entry.h"
#include "store/connection.h"

namespace qm::services {

// Every live thought of the context, moved ones included, in (created_at, rid) order.
CoreResult<std::vector<Entry>> live_entries_of_context(store::Connection& c,
                                                       std::string_view context_id);

}  // namespace qm::services
