#pragma once
// Folders group working contexts: a tree at most three levels deep whose names are unique
// among siblings without regard to letter case. Writes run in one transaction each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

struct Folder {
  std::string id;
  std::optional<std::string> parent_id;
  std::string name;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> archived_at;
  store::Origin origin;
};

// Reads the columns "id, parent_id, name, created_at, updated_at, archived_at, origin_kind,
// origin_identity" in this order.
CoreResult<Folder> folder_row(const store::Statement& st);

// Every live folder that is not archived, by name (case-insensitive for ASCII), then rid.
CoreResult<std::vector<Folder>> list_folders(store::Store& store);

// The input of folder_create; no parent is the top level.
struct NewFolder {
  std::string name;
  std::optional<std::string> parent_id;
};

// A folder name can hold at most this many characters.
inline constexpr int64_t kMaxFolderName = 100;

// The name without Unicode white space at either end; Invalid when it is empty, longer than
// 100 characters, or holds a control character.
CoreResult<std::string> check_folder_name(std::string_view name);

// The folder that is not deleted (archived included); NotFound "folder {id}".
CoreResult<Folder> get_folder(store::Connection& c, std::string_view id);

// "UPDATE folders SET {assignments}, updated_at = ?2, rev = rev + 1 WHERE id = ?1 RETURNING
// rev" with `further` from ?3 on, and a folder "put" change. `assignments` is a constant text
// of the caller, never user input. Answers the new rev.
CoreResult<int64_t> update_folder_fields(store::Tx& tx, std::string_view id,
                                         std::string_view assignments,
                                         const store::Params& further);

// Tombstones the folder with the write's time and records its "delete" change; `rev` is the
// folder's rev before.
CoreStatus tombstone_folder(store::Tx& tx, std::string_view id, int64_t rev);

// (context id, archived) of every context that is not deleted in each folder, folder by
// folder; only the archived ones when `only_archived`.
CoreResult<std::vector<std::pair<std::string, bool>>> list_folder_contexts(
    store::Connection& c, const std::vector<std::string>& folder_ids, bool only_archived);

CoreResult<Folder> create_folder(store::Store& store, const NewFolder& input);
CoreResult<Folder> rename_folder(store::Store& store, std::string_view id, std::string_view name);
// No parent moves the folder to the top level.
CoreResult<Folder> move_folder(store::Store& store, std::string_view id,
                               const std::optional<std::string>& parent_id);
// Only an empty live folder is deleted; nothing is deleted along with one.
CoreStatus delete_folder(store::Store& store, std::string_view id);

void write_folder(json::Writer& w, const Folder& f);
void write_folders(json::Writer& w, const std::vector<Folder>& folders);

}  // namespace qm::services
