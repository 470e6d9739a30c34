#pragma once
// Recently deleted: the tombstoned contexts, thoughts, Inbox tasks, notebooks and notes in one
// list, and the way back for each group that one deletion removed at one instant.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services {

// One row of the trash.
struct DeletedItem {
  store::EntityType entity_type = store::EntityType::Context;
  std::string id;
  std::string label;
  std::optional<std::string> context_id;  // a context's own id, a thought's context
  int64_t deleted_at = 0;
};

// {"entity_type","id","label","context_id","deleted_at"}
void write_deleted_item(json::Writer& w, const DeletedItem& item);
void write_deleted_items(json::Writer& w, const std::vector<DeletedItem>& items);
void write_opt_deleted_item(json::Writer& w, const std::optional<DeletedItem>& item);

// Each kind cut at its own limit, merged newest first; same-instant items keep the kind order.
inline constexpr int64_t kTrashKindLimit = 200;
CoreResult<std::vector<DeletedItem>> trash_list(store::Store& store);

// The newest deletion among the thoughts of a live context that was not part of a parent's.
CoreResult<std::optional<DeletedItem>> entry_latest_deletion(store::Store& store,
                                                             std::string_view context_id);

// Brings the item back with everything that shares its tombstone, in one write.
CoreStatus trash_restore(store::Store& store, store::EntityType kind, std::string_view id);

// --- Pieces used on a connection the caller holds ----------------------------------------------

// The notebook rows, then the note rows of live notebooks, each newest first and cut.
CoreResult<std::vector<DeletedItem>> trash_list_query(store::Connection& c);
// The tombstoned capture and, repeatedly, its children that share its tombstone and state;
// empty when the id is not a tombstoned capture.
CoreResult<std::vector<std::string>> deleted_capture_group(store::Connection& c,
                                                           std::string_view id);
CoreResult<bool> folder_can_hold_context(store::Connection& c, std::string_view folder_id,
                                         bool context_archived);
CoreResult<bool> live_entry_exists(store::Connection& c, std::string_view id);
// The thought first, then breadth first every thought beneath it with the same tombstone.
CoreResult<std::vector<std::string>> restore_entry_ids(store::Connection& c, std::string_view id,
                                                       int64_t deleted_at);
// Column 0 of every row, as texts.
CoreResult<std::vector<std::string>> collect_id_column(store::Statement& st,
                                                       const store::Params& params);

}  // namespace qm::services
