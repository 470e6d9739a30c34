#pragma once
// The title of one context, read on its own for the capture bar's header.
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "store/store.h"

namespace qm::services {

// The title of the context when it is not deleted (archived or not), under the read lock; none
// when there is no such context.
CoreResult<std::optional<std::string>> live_context_title(store::Store& store, std::string_view id);

}  // namespace qm::services
