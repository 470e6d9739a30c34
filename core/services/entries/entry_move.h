#pragma once
// Moving a thought to another context: new, independent copies of the thought, of everything
// beneath it and of its answers are made there, and the thoughts left behind are stamped with
// the target and the time. Restoring clears the stamp on the whole group again.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/core_error.h"
#include "services/entries/entry.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

// One member of a move group, in group order; the root carries neither id.
struct MoveGroupItem {
  Entry entry;
  std::optional<std::string> parent_in_group;   // joined as a child of this member
  std::optional<std::string> answers_in_group;  // joined as an answer to this member
};

using MoveAdmission = std::function<bool(const Entry&)>;
// Member id -> the id of its copy.
using CopyMap = std::unordered_map<std::string, std::string>;

// The root, its live children at every depth and the live answers to any member, in the
// root's context, as far as `admit` lets them in; breadth first, each once.
CoreResult<std::vector<MoveGroupItem>> collect_move_group(store::Connection& c, const Entry& root,
                                                          const MoveAdmission& admit);
// Copies the group into the target with its answers links, notebooks, highlights and its
// related and cites links. A link whose other end no longer lives is left behind.
CoreResult<CopyMap> copy_move_group(store::Tx& tx, const std::vector<MoveGroupItem>& group,
                                    std::string_view target_context_id);

// Answers the copy of the thought (or the thought itself when the target is its own context).
CoreResult<Entry> move_entry(store::Store& store, std::string_view id,
                             std::string_view target_context_id);
// Answers the top of the restored group (or the thought itself when it was not moved).
CoreResult<Entry> restore_moved_entry(store::Store& store, std::string_view id);

}  // namespace qm::services
