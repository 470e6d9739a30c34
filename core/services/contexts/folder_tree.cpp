/*
 * Loads the live folders into a map by id and answers from that map whether a folder may be used.
 */
#include "services/contexts/folder_tree.h"

namespace qm::services::ctxread {

CoreResult<FolderTree> load_folder_tree(store::Connection& c) {
  // archived_at is reduced to a flag in SQL, so the time of archiving is not available from the
  // tree.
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

// Looks at the folder's own flag and does not climb parent_id, so an archived ancestor is not
// noticed here. Deleted folders were never loaded and therefore answer NotFound.
CoreStatus ensure_folder_not_archived(const FolderTree& tree, const std::string& folder_id) {
  auto it = tree.find(folder_id);
  if (it == tree.end()) return fail(CoreError::not_found("folder " + folder_id));
  if (it->second.archived) {
    return fail(CoreError::invalid("\xE2\x80\x9C" + it->second.name +
                                   "\xE2\x80\x9D is in the Archive. Restore it first"));
  }
  return {};
}

}  // namespace qm::services::ctxread
