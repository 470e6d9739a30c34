#include "services/contexts/context_title.h"

#include "store/connection.h"

namespace qm::services {

CoreResult<std::optional<std::string>> live_context_title(store::Store& store,
                                                          std::string_view id) {
  store::ReadLock lock(store);
  // The outer select always answers one row: NULL when no such context is there.
  return store::query_opt_text(
      lock.conn(), "SELECT (SELECT title FROM contexts WHERE id = ?1 AND deleted_at IS NULL)",
      {std::string(id)});
}

}  // namespace qm::services
