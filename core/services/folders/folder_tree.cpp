/*
 * Loads the folders that are not deleted into a map from id to node and answers questions about
 * it: depth, height, subtree, sibling names and archived state. After loading, nothing here
 * touches the database, so the answers hold for the moment of the load plus whatever callers write
 * into the nodes. Links run from child to parent; questions that go downward first build the
 * reverse index. The walks are bounded, so that a cycle in the table cannot hang them.
 */
#include "services/folders/folder_tree.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "base/check.h"

namespace qm::services {

namespace {
// Walks and recursion stop here: the application keeps three levels, so only a damaged table
// (a cycle the triggers could not see) ever reaches it.
constexpr int kWalkLimit = 64;

// The number of levels below a folder: 0 without subfolders, 2 when its deepest line is a child
// and a grandchild.
int64_t height_below(const FolderTree& tree,
                     const std::map<std::string, std::vector<std::string>, std::less<>>& children,
                     std::string_view id, int level) {
  if (level >= kWalkLimit) return 0;
  auto it = children.find(id);
  if (it == children.end() || it->second.empty()) return 0;
  int64_t best = 0;
  for (const auto& child : it->second) {
    best = std::max(best, height_below(tree, children, child, level + 1));
  }
  return 1 + best;
}
}  // namespace

// Archived folders are included, since restoring needs them. Deleted ones are not, so a parent_id
// can name a folder that the tree lacks.
CoreResult<FolderTree> load_folder_tree(store::Connection& c) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, parent_id, name, archived_at IS NOT NULL, rev FROM folders "
                          "WHERE deleted_at IS NULL"));
  FolderTree tree;
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(std::string id, st.text(0));
    FolderNode node;
    QM_TRY_ASSIGN(node.parent_id, st.opt_text(1));
    QM_TRY_ASSIGN(node.name, st.text(2));
    QM_TRY_ASSIGN(node.archived, st.boolean(3));
    QM_TRY_ASSIGN(node.rev, st.i64(4));
    tree.emplace(std::move(id), std::move(node));
  }
  return tree;
}

// The pointer leads into the tree itself, so it shows later changes to the node.
const FolderNode* find_folder_node(const FolderTree& tree, std::string_view id) {
  auto it = tree.find(id);
  return it == tree.end() ? nullptr : &it->second;
}

// For ids already known to be in the tree; use find_folder_node for one that may be missing.
const FolderNode& folder_node_by_id(const FolderTree& tree, std::string_view id) {
  auto it = tree.find(id);
  QM_CHECK(it != tree.end(), "folder tree: a folder id that the tree does not hold");
  return it->second;
}

// archive_folder and restore_folder change nodes through this overload to keep the tree in step
// with their updates.
FolderNode& folder_node_by_id(FolderTree& tree, std::string_view id) {
  auto it = tree.find(id);
  QM_CHECK(it != tree.end(), "folder tree: a folder id that the tree does not hold");
  return it->second;
}

// No id is 0, a top-level folder 1 and its child 2. A parent missing from the tree still counts as
// one level, and then the walk stops.
int64_t folder_depth(const FolderTree& tree, const std::optional<std::string>& id) {
  if (!id) return 0;
  int64_t depth = 1;
  const FolderNode* node = find_folder_node(tree, *id);
  for (int links = 0; node && node->parent_id && links < kWalkLimit; ++links) {
    ++depth;
    node = find_folder_node(tree, *node->parent_id);
  }
  return depth;
}

std::map<std::string, std::vector<std::string>, std::less<>> build_folder_children(
    const FolderTree& tree) {
  std::map<std::string, std::vector<std::string>, std::less<>> children;
  for (const auto& [id, node] : tree) {
    if (node.parent_id) children[*node.parent_id].push_back(id);
  }
  return children;
}

int64_t folder_subtree_height(const FolderTree& tree, std::string_view id) {
  return height_below(tree, build_folder_children(tree), id, 0);
}

// Works level by level, with out serving as both result and queue: a root holding "B" and "a",
// where "B" holds "c", gives root, a, B, c. Callers rely on each parent coming before its
// children. The root is not looked up, so an unknown id comes back alone.
std::vector<std::string> collect_folder_subtree(const FolderTree& tree, std::string_view root) {
  auto children = build_folder_children(tree);
  std::vector<std::string> out{std::string(root)};
  std::set<std::string, std::less<>> seen{std::string(root)};
  // out grows inside the loop, so it is walked by index; iterators would not survive the growth.
  for (size_t i = 0; i < out.size(); ++i) {
    auto it = children.find(out[i]);
    if (it == children.end()) continue;
    std::vector<std::pair<std::string, std::string>> next;  // lower-cased name, id
    for (const auto& child : it->second) {
      // Stops a cycle from adding the same folder again.
      if (seen.count(child)) continue;
      next.emplace_back(lower_case(folder_node_by_id(tree, child).name), child);
    }
    std::stable_sort(next.begin(), next.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, child] : next) {
      seen.insert(child);
      out.push_back(std::move(child));
    }
  }
  return out;
}

int64_t count_child_folders(const FolderTree& tree, std::string_view id) {
  int64_t n = 0;
  for (const auto& [_, node] : tree) n += node.parent_id && *node.parent_id == id;
  return n;
}

// Archived folders do not hold on to their names, which is why a restore has to check for clashes.
// Two empty parents compare equal, so top-level folders are siblings of each other.
bool sibling_folder_name_taken(const FolderTree& tree, const std::optional<std::string>& parent_id,
                               std::string_view name, const std::optional<std::string>& own_id) {
  std::string wanted = lower_case(name);
  for (const auto& [id, node] : tree) {
    if (node.archived || (own_id && id == *own_id) || node.parent_id != parent_id) continue;
    if (lower_case(node.name) == wanted) return true;
  }
  return false;
}

// Looks at the folder's own flag, not at those of its ancestors. restore_folder uses just the
// success or failure, so a missing parent and an archived one count the same there.
CoreStatus ensure_folder_not_archived(const FolderTree& tree, std::string_view folder_id) {
  const FolderNode* node = find_folder_node(tree, folder_id);
  if (!node) return fail(CoreError::not_found("folder " + std::string(folder_id)));
  if (node->archived) {
    return fail(CoreError::invalid("\xE2\x80\x9C" + node->name +
                                   "\xE2\x80\x9D is in the Archive. Restore it first"));
  }
  return {};
}

std::string lower_case(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same whatever the system language; Turkish rules, for
  // one, would lower "I" differently. Letters beyond ASCII are covered too, so "É" and "é" clash
  // as names.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace qm::services
