#include "services/backup/vault_fresh.h"

#include "store/connection.h"

namespace qm::services {

CoreResult<bool> vault_is_fresh(store::Store& store) {
  auto env = store::get_app_meta(store, "environment");
  if (!env.ok()) return make_err(std::move(env).error());
  if (env.value() && *env.value() == "tutorial") return false;
  store::ReadLock lock(store);
  auto any = store::query_exists(
      lock.conn(),
      "SELECT EXISTS(SELECT 1 FROM contexts) OR EXISTS(SELECT 1 FROM entries) OR "
      "EXISTS(SELECT 1 FROM captures) OR EXISTS(SELECT 1 FROM folders) OR "
      "EXISTS(SELECT 1 FROM explorations) OR EXISTS(SELECT 1 FROM refs)");
  if (!any.ok()) return make_err(std::move(any).error());
  return !any.value();
}

}  // namespace qm::services
