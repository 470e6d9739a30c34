#pragma once
// Bringing the text of a context or a thought back from one of its revisions: the current
// state is kept as a revision first, then the restored fields go through the thing's writer.
#include <string_view>

#include "base/core_error.h"
#include "store/store.h"

namespace qm::services {

CoreStatus restore_revision(store::Store& store, std::string_view revision_id);

}  // namespace qm::services
