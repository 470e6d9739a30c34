/*
 * Puts a folder with everything beneath it into the Archive, brings it back, lists what is there
 * and deletes from it. The three folder writes share one pattern: load the folder tree inside the
 * transaction, check the root's state, collect the subtree root first, then change folder and
 * context rows through the shared update helpers. Archiving and restoring also write each change
 * back into the loaded tree, because the name checks of a restore read the tree and not the
 * database. The listing reads folders, contexts and captures under one read lock.
 */
#include "services/folders/archive.h"

#include <algorithm>
#include <string>

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "services/folders/folder.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// The name without a trailing " (digits)", or the whole name.
std::string_view numbering_base(std::string_view name) {
  // For "Plan (12)" open is 4 and the size 9, so digits is the 2 characters from index 6, "12",
  // and the result is "Plan". A suffix needs at least 4 characters, and a name that is nothing but
  // a suffix is kept whole, since its base would be empty.
  size_t open = name.rfind(" (");
  if (open == std::string_view::npos || open == 0 || name.size() < open + 4 || name.back() != ')') {
    return name;
  }
  std::string_view digits = name.substr(open + 2, name.size() - open - 3);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return name;
  }
  return name.substr(0, open);
}

}  // namespace

void write_archive_counts(json::Writer& w, const ArchiveCounts& c) {
  w.begin_object();
  w.field("folders", c.folders);
  w.field("contexts", c.contexts);
  w.end_object();
}

void write_archive_listing(json::Writer& w, const ArchiveListing& a) {
  w.begin_object();
  w.key("folders");
  write_folders(w, a.folders);
  write_context_summaries_field(w, "contexts", a.contexts);
  w.key("captures");
  write_capture_list(w, a.captures);
  w.end_object();
}

// Stripping the old number first keeps suffixes from piling up: a clash on "Notes (3)" tries
// "Notes (2)", not "Notes (3) (2)". The loop has no upper bound; it ends because the tree holds
// finitely many names.
std::string unique_folder_name(const FolderTree& tree, const std::optional<std::string>& parent_id,
                               std::string_view name, const std::optional<std::string>& own_id) {
  const std::string_view base = numbering_base(name);
  for (int64_t n = 2;; ++n) {
    // The number is kept and the base shortened, so that a long name stays a valid one.
    const std::string suffix = " (" + std::to_string(n) + ")";
    // With the limit of 100, " (2)" leaves 96 characters for the base and " (10)" leaves 95, so
    // the room is worked out anew for each n.
    const size_t room = static_cast<size_t>(kMaxFolderName - char_count(suffix));
    std::string candidate = std::string(prefix_chars(base, room)) + suffix;
    if (!sibling_folder_name_taken(tree, parent_id, candidate, own_id)) return candidate;
  }
}

CoreResult<ArchiveCounts> archive_folder(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ArchiveCounts> {
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    const FolderNode* root = find_folder_node(tree, id);
    if (!root) return fail(CoreError::not_found("folder " + std::string(id)));
    ArchiveCounts counts;
    // The root's own flag decides: for an archived root nothing below it is looked at or written.
    if (root->archived) return counts;
    std::vector<std::string> subtree = collect_folder_subtree(tree, id);
    for (const auto& folder : subtree) {
      FolderNode& node = folder_node_by_id(tree, folder);
      // A subfolder archived earlier keeps its own archived_at and rev and is not counted.
      if (node.archived) continue;
      // ?1 and ?2 are taken by the id and the write's time, so the first further value is ?3.
      // Everything archived in this call gets the same tx.at.
      QM_TRY_ASSIGN(node.rev, update_folder_fields(tx, folder, "archived_at = ?3", {tx.at}));
      node.archived = true;
      ++counts.folders;
    }
    QM_TRY_ASSIGN(auto contexts, list_folder_contexts(tx.conn, subtree, false));
    for (const auto& [context, archived] : contexts) {
      if (archived) continue;
      QM_TRY(update_context_fields(tx, context, "archived_at = ?3", {tx.at}));
      ++counts.contexts;
    }
    return counts;
  });
}

CoreResult<RestoreResult> restore_folder(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<RestoreResult> {
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    const FolderNode* root = find_folder_node(tree, id);
    if (!root) return fail(CoreError::not_found("folder " + std::string(id)));
    if (!root->archived) return fail(CoreError::invalid("this folder is not in the Archive"));
    std::vector<std::string> subtree = collect_folder_subtree(tree, id);
    int64_t height = folder_subtree_height(tree, id);

    RestoreResult result;
    std::optional<std::string> target = root->parent_id;
    // The old parent is given up when it is deleted, archived or too deep. With a limit of 3, a
    // folder with one level below it (height 1) and a parent at depth 2 gives 1 + 2 + 1 = 4, so it
    // goes to the top level. A folder that had no parent skips this and leaves at_top_level alone.
    if (target && (!ensure_folder_not_archived(tree, *target).ok() ||
                   height + folder_depth(tree, target) + 1 > kMaxFolderDepth)) {
      target.reset();
      result.at_top_level = true;
    }
    // The order matters: the root is placed before its subfolders, and each restored node is live
    // in the tree before the next name is checked. If "Notes" and "notes" were both archived under
    // one parent, the first keeps its name and the second gets a number.
    for (const auto& folder : subtree) {
      FolderNode& node = folder_node_by_id(tree, folder);
      if (!node.archived) continue;
      // The root alone can change parents; a subfolder stays under the one it had.
      std::optional<std::string> parent = folder == id ? target : node.parent_id;
      std::string name = node.name;
      if (sibling_folder_name_taken(tree, parent, name, folder)) {
        name = unique_folder_name(tree, parent, name, folder);
        if (folder == id) result.renamed_to = name;
      }
      QM_TRY_ASSIGN(node.rev, update_folder_fields(tx, folder,
                                                   "archived_at = NULL, parent_id = ?3, name = ?4",
                                                   {store::sql_opt(parent), name}));
      node.archived = false;
      node.parent_id = std::move(parent);
      node.name = std::move(name);
      ++result.folders;
    }
    // This takes every archived context of the subtree, including one that was archived by itself
    // before the folder was.
    QM_TRY_ASSIGN(auto contexts, list_folder_contexts(tx.conn, subtree, true));
    for (const auto& [context, _] : contexts) {
      QM_TRY(update_context_fields(tx, context, "archived_at = NULL", {}));
      ++result.contexts;
    }
    return result;
  });
}

CoreResult<ArchiveListing> load_archive(store::Store& store) {
  // Held to the end, so that the three lists describe the same moment.
  store::ReadLock lock(store);
  ArchiveListing out;
  // The columns must stay in the order that folder_row reads by index.
  QM_TRY_ASSIGN(store::Statement st,
                lock.conn().prepare("SELECT id, parent_id, name, created_at, updated_at, "
                                    "archived_at, origin_kind, origin_identity FROM folders WHERE "
                                    "deleted_at IS NULL AND archived_at IS NOT NULL ORDER BY name "
                                    "COLLATE NOCASE, rid"));
  QM_TRY_ASSIGN(out.folders, store::collect_rows(st, folder_row));
  QM_TRY_ASSIGN(out.contexts, query_context_summaries(lock.conn(), kSummariesArchived, {}));
  // Lower-cased once each, then a stable sort keeps the summary order among equal keys.
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < out.contexts.size(); ++i) {
    keys.emplace_back(lower_case(out.contexts[i].title), i);
  }
  // Contexts archived together with a folder share one time, so within such a group the
  // lower-cased title decides.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    int64_t ta = out.contexts[a.second].archived_at.value_or(0);
    int64_t tb = out.contexts[b.second].archived_at.value_or(0);
    if (ta != tb) return ta > tb;
    return a.first < b.first;
  });
  std::vector<ContextSummary> sorted;
  sorted.reserve(keys.size());
  // Each index occurs once in keys, so no summary is moved from twice.
  for (const auto& [_, i] : keys) sorted.push_back(std::move(out.contexts[i]));
  out.contexts = std::move(sorted);
  QM_TRY_ASSIGN(out.captures, query_captures(lock.conn(), TriageState::Dismissed, -1));
  return out;
}

CoreResult<ArchiveCounts> delete_archived_folder(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ArchiveCounts> {
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    const FolderNode* root = find_folder_node(tree, id);
    if (!root) return fail(CoreError::not_found("folder " + std::string(id)));
    if (!root->archived) {
      return fail(CoreError::invalid("only a folder in the Archive can be deleted from it"));
    }
    std::vector<std::string> subtree = collect_folder_subtree(tree, id);
    // Archived and live contexts alike are listed, since no context may be left in a deleted
    // folder.
    QM_TRY_ASSIGN(auto remaining, list_folder_contexts(tx.conn, subtree, false));
    ArchiveCounts counts;
    // Each pass deletes the contexts that have no undeleted sub-context and keeps the rest for the
    // next. For a chain A > B > C listed in that order, the first pass deletes C, the second B and
    // the third A.
    while (!remaining.empty()) {
      decltype(remaining) waiting;
      for (auto& entry : remaining) {
        // The count covers sub-contexts in any folder, not just in this subtree.
        QM_TRY_ASSIGN(int64_t children,
                      store::query_i64(tx.conn,
                                       "SELECT COUNT(*) FROM contexts WHERE parent_id = ?1 AND "
                                       "deleted_at IS NULL",
                                       {entry.first}));
        if (children != 0) {
          waiting.push_back(std::move(entry));
          continue;
        }
        QM_TRY(delete_context(tx, entry.first));
        ++counts.contexts;
      }
      // A pass that deleted nothing would repeat forever, so it ends in an error. Moving entries
      // out does not shrink remaining, so the two sizes can still be compared.
      if (waiting.size() == remaining.size()) {
        return fail(CoreError::invalid(
            "a context in this folder has sub-contexts somewhere else. Move or delete those "
            "first"));
      }
      remaining = std::move(waiting);
    }
    // Folders go last, once no context is left in them; the revs come from the tree read in this
    // same transaction.
    for (const auto& folder : subtree) {
      QM_TRY(tombstone_folder(tx, folder, folder_node_by_id(tree, folder).rev));
    }
    counts.folders = static_cast<int64_t>(subtree.size());
    return counts;
  });
}

CoreResult<ArchiveCounts> delete_archived_context(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ArchiveCounts> {
    QM_TRY_ASSIGN(Context ctx, get_context(tx.conn, id));
    if (!ctx.archived_at) {
      return fail(CoreError::invalid("only a context in the Archive can be deleted from it"));
    }
    QM_TRY(delete_context(tx, id));
    return ArchiveCounts{0, 1};
  });
}

}  // namespace qm::services
