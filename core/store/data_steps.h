#pragma once
// The coded steps that complete four schema migrations inside the migration's own transaction.
// They write rows without an actor, so the rows take the columns' defaults.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::store {

struct TableFingerprint {
  std::string digest;  // 32 bytes
  int64_t rows = 0;
};
CoreResult<TableFingerprint> table_fingerprint(Connection& c, std::string_view sql);

// What the notebook step reads before the 0011 script and checks after it.
struct NotebookMigration {
  std::vector<std::pair<std::string, std::string>> pairs;  // (notebook id, thought id)
  TableFingerprint f1, f2, f3;
};

CoreStatus convert_scratchpads(Connection& c, const std::string& device_id);  // after 0002
CoreResult<NotebookMigration> migrate_notebooks_before(Connection& c);        // before 0011
CoreStatus migrate_notebooks_after(Connection& c, const std::string& device_id,
                                   const NotebookMigration& state);           // after 0011
CoreStatus remove_status_history(Connection& c, const std::string& device_id);  // after 0017
CoreStatus allow_fact_kind(Connection& c, const std::string& device_id);        // after 0018

}  // namespace qm::store
