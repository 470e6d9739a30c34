#pragma once
// Filing a capture: it becomes a thought of a context, or starts a context of its own. The row
// stays, marked filed, and the new thought or context points back at it (derived_from).
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "services/contexts/context.h"
#include "services/entries/entry.h"
#include "services/inbox/capture_record.h"
#include "store/codecs.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

// The capture when it may be filed: not filed yet, and no live subtask in its own state.
CoreResult<Capture> check_capture_fileable(store::Connection& c, std::string_view capture_id);

CoreResult<Entry> file_capture_into_context(store::Store& store, std::string_view capture_id,
                                            std::string_view context_id,
                                            std::optional<store::EntryKind> kind);
CoreResult<Context> start_context_from_capture(store::Store& store, std::string_view capture_id,
                                               const std::optional<std::string>& title,
                                               const std::optional<std::string>& parent_id);

// Inside the creating write: the new capture (rev 1) becomes a thought of the context and is
// marked filed.
CoreStatus file_new_capture(store::Tx& tx, std::string_view capture_id, std::string_view context_id,
                            store::EntryKind kind, std::string_view body);

}  // namespace qm::services
