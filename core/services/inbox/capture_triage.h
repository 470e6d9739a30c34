#pragma once
// Dismissing Inbox tasks into the Archive, restoring them, and deleting captures into the
// trash. A task always goes and comes back with every task beneath it, and all rows of one
// command share the write's one time.
#include <cstdint>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "store/codecs.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

// `target` is Dismissed (from the Inbox) or Inbox (back from the Archive).
CoreResult<int64_t> set_triage_state(store::Tx& tx, const std::vector<std::string>& ids,
                                     store::TriageState target);
CoreResult<int64_t> delete_captures(store::Tx& tx, const std::vector<std::string>& ids);

CoreResult<int64_t> dismiss_captures(store::Store& store, const std::vector<std::string>& ids);
CoreResult<int64_t> restore_captures(store::Store& store, const std::vector<std::string>& ids);
CoreResult<int64_t> delete_captures(store::Store& store, const std::vector<std::string>& ids);

}  // namespace qm::services
