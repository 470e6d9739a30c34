#pragma once
// The tree of live folders with its archive check, as the context service needs it. The folders
// service (folders, archive, trash) owns folders; until it exists this is the one reader, and it
// should move there unchanged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::services::ctxread {

struct FolderNode {
  std::optional<std::string> parent_id;
  std::string name;
  bool archived = false;
  int64_t rev = 0;
};

// Every live folder by its id.
using FolderTree = std::map<std::string, FolderNode, std::less<>>;

CoreResult<FolderTree> load_folder_tree(store::Connection& c);

// NotFound "folder {id}" when the id is not a live folder; Invalid "“{name}” is in the Archive.
// Restore it first" when the folder's own archived flag is set.
CoreStatus ensure_folder_not_archived(const FolderTree& tree, const std::string& folder_id);

}  // namespace qm::services::ctxread
