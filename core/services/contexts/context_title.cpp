/*
 * Looks up a single title without loading the whole context; a missing or deleted context is an
 * empty optional, while a database failure remains an error.
 */
#include "services/contexts/context_title.h"

#include "store/connection.h"

namespace qm::services {

CoreResult<std::optional<std::string>> live_context_title(store::Store& store,
                                                          std::string_view id) {
  store::ReadLock lock(store);
  return store::query_opt_row(
      lock.conn(), "SELECT title FROM contexts WHERE id = ?1 AND deleted_at IS NULL",
      {std::string(id)}, [](const store::Statement& st) { return st.text(0); });
}

}  // namespace qm::services
