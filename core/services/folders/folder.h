#pragma once
// Folders group working contexts. Only the listing is here so far; creating, renaming, moving
// and deleting folders join with their commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/connection.h"
#include "store/store.h"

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

void write_folder(json::Writer& w, const Folder& f);
void write_folders(json::Writer& w, const std::vector<Folder>& folders);

}  // namespace qm::services
