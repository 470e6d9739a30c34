#pragma once
// The schema migrations: 27 numbered SQL scripts embedded in the program at build time, applied
// in order, each in its own transaction, with the vault's user_version as the only record of
// progress.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::store {

struct Migration {
  int64_t number = 0;
  std::string_view name;  // the script's file name
  std::string_view sql;   // the whole script, comments included
};

// The embedded scripts, numbers 1 to kSchemaVersion in order (generated at build time).
std::span<const Migration> migration_list();

// Brings the vault from its user_version to the newest schema; called by open_store.
CoreStatus migrate(Connection& writer, const std::string& device_id);
// The same, stopping once `target` is reached: builds vaults at an older version.
CoreStatus migrate_to(Connection& writer, const std::string& device_id, int64_t target);

}  // namespace qm::store
