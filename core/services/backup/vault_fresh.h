#pragma once
// Whether the vault is still as a first start left it, so that the front end may offer the
// tutorial.
#include "base/core_error.h"
#include "store/store.h"

namespace qm::services {

// True when the vault is not the tutorial's and holds no context, thought, capture, folder,
// notebook or attachment.
CoreResult<bool> vault_is_fresh(store::Store& store);

}  // namespace qm::services
