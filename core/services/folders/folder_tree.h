#pragma once
// The in-memory tree of every folder that is not deleted (archived ones included), read fresh
// inside each transaction that checks folder rules, with the helpers those rules are made of.
// None of the helpers takes a lock: they work on the caller's tree or transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::services {

// Folders can be nested this many levels deep.
inline constexpr int64_t kMaxFolderDepth = 3;

struct FolderNode {
  std::optional<std::string> parent_id;
  std::string name;
  bool archived = false;
  int64_t rev = 0;
};

// Every folder that is not deleted, by id. Ordered by id so that walks are reproducible.
using FolderTree = std::map<std::string, FolderNode, std::less<>>;

CoreResult<FolderTree> load_folder_tree(store::Connection& c);

const FolderNode* find_folder_node(const FolderTree& tree, std::string_view id);
// Only for ids taken from the tree itself.
const FolderNode& folder_node_by_id(const FolderTree& tree, std::string_view id);
FolderNode& folder_node_by_id(FolderTree& tree, std::string_view id);

// 0 for none, 1 for a top-level folder, else the folders from this one up to the top. At most
// 64 links are followed; an id missing from the tree counts one level and ends the walk.
int64_t folder_depth(const FolderTree& tree, const std::optional<std::string>& id);

// Parent id -> child ids, for every node with a parent.
std::map<std::string, std::vector<std::string>, std::less<>> build_folder_children(
    const FolderTree& tree);

// Levels beneath the folder: 0 without sub-folders.
int64_t folder_subtree_height(const FolderTree& tree, std::string_view id);

// The root, then breadth first every folder beneath it, siblings by lower-cased name.
std::vector<std::string> collect_folder_subtree(const FolderTree& tree, std::string_view root);

// Sub-folders of the folder, archived ones included.
int64_t count_child_folders(const FolderTree& tree, std::string_view id);

// Whether a folder other than `own_id`, not archived, beside `parent_id`, has the name after
// full Unicode lower-casing of both.
bool sibling_folder_name_taken(const FolderTree& tree, const std::optional<std::string>& parent_id,
                               std::string_view name, const std::optional<std::string>& own_id);

// NotFound "folder {id}" when the id is not in the tree; Invalid "“{name}” is in the Archive.
// Restore it first" when the folder is archived.
CoreStatus ensure_folder_not_archived(const FolderTree& tree, std::string_view folder_id);

// Full Unicode lower-casing of UTF-8 text.
std::string lower_case(std::string_view s);

}  // namespace qm::services
