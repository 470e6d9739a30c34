#include "services/contexts/context_title.h"

#include "store/connection.h"

namespace qm::services {

CoreResult<std::optional<std::string>> live_context_title(store::Store& store,
                                                          std::string_view id) {
  store::ReadLock lock(store);
  auto title = store::query_text(lock.conn(),
                                 "SELECT title FROM contexts WHERE id = ?1 AND deleted_at IS NULL",
                                 {std::string(id)});
  if (title.ok()) return std::optional<std::string>(std::move(title).value());
  if (store::is_no_rows(title.error())) return std::optional<std::string>();
  return make_err(std::move(title).error());
}

}  // namespace qm::services
