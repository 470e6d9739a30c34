#pragma once
// The two modes of read_context, internal to the tools' folder: the whole context page by page
// in thread order, or a window of its stream.
#include <optional>
#include <string>

#include "base/core_error.h"
#include "services/contexts/context.h"
#include "services/entries/entry.h"
#include "services/mcp/sorted_object.h"
#include "services/mcp/tools.h"
#include "store/tx.h"

namespace qm::services::mcp {

// A reply holds at most this many characters of bodies and rationales beyond its first item.
inline constexpr int64_t kReplyCharBudget = 120'000;

// The context's header fields that are not blank (and `finished` when it is finished).
void add_context_header(SortedObject& reply, const Context& context);

// The context's live thoughts that were not moved away, in creation order.
CoreResult<std::vector<Entry>> load_context_thoughts(store::Connection& c,
                                                     const std::string& context_id);

CoreResult<std::string> read_window(store::Tx& tx, const ToolCall& call, const Context& context,
                                    const std::optional<std::string>& cursor);

}  // namespace qm::services::mcp
