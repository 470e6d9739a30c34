/*
 * Checks, stores, reads and writes out single folders. The write operations load the folder tree
 * within their transaction, test the rules against it (parent not archived, depth, sibling names)
 * and then change one row, so the checks and the write see the same state. Every row change here
 * also records a change entry with the row's new rev, and code that alters folders has to keep the
 * two together. Creating, renaming and moving answer with the folder read back from the table.
 */
#include "services/folders/folder.h"

#include <algorithm>

#include "services/contexts/text.h"
#include "services/folders/folder_tree.h"
#include "store/codecs.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// folder_row reads these by position, so a column added or moved here has to be matched there.
constexpr const char* kFolderColumns =
    "id, parent_id, name, created_at, updated_at, archived_at, origin_kind, origin_identity";
// Spelled as bytes, so that the message does not depend on the encoding of the source file.
constexpr const char* kOpenQuote = "\xE2\x80\x9C";
constexpr const char* kCloseQuote = "\xE2\x80\x9D";

std::string depth_message() {
  return "folders can be nested up to " + std::to_string(kMaxFolderDepth) + " levels deep";
}

std::string clash_message(std::string_view name, std::string_view where) {
  return std::string("there is already a folder called ") + kOpenQuote + std::string(name) +
         kCloseQuote + " " + std::string(where);
}

// Whether any code point is below 32 or in 127..159. The text is valid UTF-8.
bool has_control_character(std::string_view s) {
  // The first byte tells how long a character is, so i moves from character to character. A step
  // past the end just ends the loop.
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < 32 || b == 127) return true;
      ++i;
    } else if ((b & 0xE0) == 0xC0) {
      // The range 128..159 takes two bytes in UTF-8: C2 85 gives (2 << 6) | 5 = 133 and is
      // refused. Longer sequences start at 2048, so the branches below skip them undecoded.
      if (i + 1 < s.size()) {
        unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        if (cp >= 128 && cp <= 159) return true;
      }
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      i += 3;
    } else {
      i += 4;
    }
  }
  return false;
}

std::string plural(int64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

// Trimming comes first, so the limit and the control check apply to what will be stored: "Plans"
// with a line break at its end is accepted as "Plans", while a break in the middle is refused.
// Callers must store the returned text, not their input.
CoreResult<std::string> check_folder_name(std::string_view name) {
  std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail(CoreError::invalid("a folder needs a name"));
  if (char_count(trimmed) > kMaxFolderName) {
    return fail(CoreError::invalid("a folder name can be at most " +
                                   std::to_string(kMaxFolderName) + " characters"));
  }
  if (has_control_character(trimmed)) {
    return fail(
        CoreError::invalid("a folder name cannot contain line breaks or control characters"));
  }
  return std::string(trimmed);
}

CoreResult<Folder> get_folder(store::Connection& c, std::string_view id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare(std::string("SELECT ") + kFolderColumns +
                          " FROM folders WHERE id = ?1 AND deleted_at IS NULL"));
  QM_TRY(st.bind_all({std::string(id)}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return fail(CoreError::not_found("folder " + std::string(id)));
  return folder_row(st);
}

// The rev comes back from the same statement that raised it, so the recorded change carries
// exactly the stored value. The WHERE clause does not exclude deleted folders; callers look the
// folder up in the tree beforehand.
CoreResult<int64_t> update_folder_fields(store::Tx& tx, std::string_view id,
                                         std::string_view assignments,
                                         const store::Params& further) {
  store::Params params{std::string(id), tx.at};
  params.insert(params.end(), further.begin(), further.end());
  QM_TRY_ASSIGN(int64_t rev,
                store::query_i64(tx.conn,
                                 "UPDATE folders SET " + std::string(assignments) +
                                     ", updated_at = ?2, rev = rev + 1 WHERE id = ?1 RETURNING rev",
                                 params));
  QM_TRY(store::record_change(tx, "folder", id, "put", rev));
  return rev;
}

// The change is recorded with rev + 1 without reading the row again: a folder at rev 4 is stored
// and recorded as 5. The passed rev must therefore be current, read in this transaction with no
// update since. Subfolders and contexts are not touched, so the caller deals with them first.
CoreStatus tombstone_folder(store::Tx& tx, std::string_view id, int64_t rev) {
  QM_TRY(tx.conn.execute(
      "UPDATE folders SET deleted_at = ?2, updated_at = ?2, rev = rev + 1 WHERE id = ?1",
      {std::string(id), tx.at}));
  return store::record_change(tx, "folder", id, "delete", rev + 1);
}

// Folders are visited in the order given, and a folder's contexts come in no set order. An empty
// list of ids gives an empty result.
CoreResult<std::vector<std::pair<std::string, bool>>> list_folder_contexts(
    store::Connection& c, const std::vector<std::string>& folder_ids, bool only_archived) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& folder : folder_ids) {
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT id, archived_at IS NOT NULL FROM contexts WHERE folder_id = "
                            "?1 AND deleted_at IS NULL"));
    QM_TRY(st.bind_all({folder}));
    while (true) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY_ASSIGN(std::string id, st.text(0));
      QM_TRY_ASSIGN(bool archived, st.boolean(1));
      if (!only_archived || archived) out.emplace_back(std::move(id), archived);
    }
  }
  return out;
}

CoreResult<Folder> create_folder(store::Store& store, const NewFolder& input) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Folder> {
    QM_TRY_ASSIGN(std::string name, check_folder_name(input.name));
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    if (input.parent_id) {
      // This also rejects a parent that does not exist, which folder_depth would count as depth 1.
      QM_TRY(ensure_folder_not_archived(tree, *input.parent_id));
      // The new folder lands one level below its parent: with a limit of 3, a parent at depth 2 is
      // accepted and one at depth 3 refused.
      if (folder_depth(tree, input.parent_id) >= kMaxFolderDepth) {
        return fail(CoreError::invalid(depth_message()));
      }
    }
    // There is no own id to leave out, as the new folder is not in the tree yet.
    if (sibling_folder_name_taken(tree, input.parent_id, name, std::nullopt)) {
      return fail(CoreError::invalid(clash_message(name, "here")));
    }
    std::string id = store::new_id();
    // ?4 is used twice, so a new folder has equal creation and update times.
    QM_TRY(
        tx.conn.execute("INSERT INTO folders(id, parent_id, name, created_at, updated_at, "
                        "origin_kind, origin_identity) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6)",
                        {id, store::sql_opt(input.parent_id), name, tx.at,
                         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    // The insert does not set rev, so the 1 recorded here has to agree with what the table gives a
    // new row.
    QM_TRY(store::record_change(tx, "folder", id, "put", 1));
    return get_folder(tx.conn, id);
  });
}

CoreResult<Folder> rename_folder(store::Store& store, std::string_view id, std::string_view name) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Folder> {
    QM_TRY_ASSIGN(std::string trimmed, check_folder_name(name));
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    // Also proves that the id is in the tree, which folder_node_by_id below requires.
    QM_TRY(ensure_folder_not_archived(tree, id));
    const FolderNode& node = folder_node_by_id(tree, id);
    // An unchanged name writes nothing: no new rev, update time or change entry.
    if (node.name == trimmed) return get_folder(tx.conn, id);
    // Passing the own id allows a change of letter case alone, such as "notes" to "Notes".
    if (sibling_folder_name_taken(tree, node.parent_id, trimmed, std::string(id))) {
      return fail(CoreError::invalid(clash_message(trimmed, "here")));
    }
    QM_TRY(update_folder_fields(tx, id, "name = ?3", {trimmed}));
    return get_folder(tx.conn, id);
  });
}

CoreResult<Folder> move_folder(store::Store& store, std::string_view id,
                               const std::optional<std::string>& parent_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Folder> {
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    QM_TRY(ensure_folder_not_archived(tree, id));
    const FolderNode& node = folder_node_by_id(tree, id);
    // Moving a folder to where it already is writes nothing.
    if (node.parent_id == parent_id) return get_folder(tx.conn, id);
    if (parent_id) {
      QM_TRY(ensure_folder_not_archived(tree, *parent_id));
      std::vector<std::string> subtree = collect_folder_subtree(tree, id);
      // The subtree includes the folder itself, so this one search refuses both cases. Letting
      // either through would make a cycle in the tree.
      if (std::find(subtree.begin(), subtree.end(), *parent_id) != subtree.end()) {
        return fail(
            CoreError::invalid("a folder cannot be moved inside itself or one of its own folders"));
      }
    }
    // With a limit of 3, a folder with one level below it fits under a parent at depth 1 (1 + 1 +
    // 1 = 3) but not at depth 2. The top level counts as depth 0. Archived subfolders add to the
    // height too.
    if (folder_subtree_height(tree, id) + folder_depth(tree, parent_id) + 1 > kMaxFolderDepth) {
      return fail(CoreError::invalid(depth_message()));
    }
    if (sibling_folder_name_taken(tree, parent_id, node.name, std::string(id))) {
      return fail(CoreError::invalid(clash_message(node.name, "there")));
    }
    // One row is enough: the subfolders point at this folder's id and so move along.
    QM_TRY(update_folder_fields(tx, id, "parent_id = ?3", {store::sql_opt(parent_id)}));
    return get_folder(tx.conn, id);
  });
}

CoreStatus delete_folder(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    QM_TRY(ensure_folder_not_archived(tree, id));
    // Archived subfolders count as well, so they also keep the folder from being deleted.
    int64_t folders = count_child_folders(tree, id);
    QM_TRY_ASSIGN(auto contexts, list_folder_contexts(tx.conn, {std::string(id)}, false));
    int64_t archived = 0;
    // A bool adds 0 or 1, so this counts the archived contexts.
    for (const auto& [_, is_archived] : contexts) archived += is_archived;
    int64_t live = static_cast<int64_t>(contexts.size()) - archived;
    if (folders == 0 && live == 0 && archived == 0) {
      return tombstone_folder(tx, id, folder_node_by_id(tree, id).rev);
    }
    // Kinds with a count of zero are left out: 2 folders, no live context and 1 archived one read
    // "2 folders and 1 archived context".
    std::vector<std::string> parts;
    if (folders > 0) parts.push_back(plural(folders, "folder"));
    if (live > 0) parts.push_back(plural(live, "context"));
    if (archived > 0) parts.push_back(plural(archived, "archived context"));
    std::string what;
    for (const auto& p : parts) what += (what.empty() ? "" : " and ") + p;
    return fail(CoreError::invalid("this folder still holds " + what +
                                   ". Move them out, or archive the folder instead. Nothing is "
                                   "deleted along with a folder"));
  });
}

// parent_id and archived_at may be NULL in the table and stay empty then; the other columns are
// read as required values. The first column that fails to read ends the whole row.
CoreResult<Folder> folder_row(const store::Statement& st) {
  Folder f;
  QM_TRY_ASSIGN(f.id, st.text(0));
  QM_TRY_ASSIGN(f.parent_id, st.opt_text(1));
  QM_TRY_ASSIGN(f.name, st.text(2));
  QM_TRY_ASSIGN(f.created_at, st.i64(3));
  QM_TRY_ASSIGN(f.updated_at, st.i64(4));
  QM_TRY_ASSIGN(f.archived_at, st.opt_i64(5));
  QM_TRY_ASSIGN(f.origin, store::read_actor(st, 6));
  return f;
}

CoreResult<std::vector<Folder>> list_folders(store::Store& store) {
  // Declared before the statement, so the lock is released after the statement is gone and all
  // rows are collected.
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st,
                lock.conn().prepare(std::string("SELECT ") + kFolderColumns +
                                    " FROM folders WHERE deleted_at IS NULL AND archived_at IS "
                                    "NULL ORDER BY name COLLATE NOCASE, rid"));
  return store::collect_rows(st, folder_row);
}

void write_folder(json::Writer& w, const Folder& f) {
  w.begin_object();
  w.field("id", f.id);
  w.field_opt("parent_id", f.parent_id);
  w.field("name", f.name);
  w.field("created_at", f.created_at);
  w.field("updated_at", f.updated_at);
  w.field_opt("archived_at", f.archived_at);
  store::write_origin_field(w, "origin", f.origin);
  w.end_object();
}

// Writes the array alone; inside an object the caller writes the key first, as
// write_archive_listing does.
void write_folders(json::Writer& w, const std::vector<Folder>& folders) {
  w.array(folders, write_folder);
}

}  // namespace qm::services
