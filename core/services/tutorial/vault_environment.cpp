/*
 * Tells whose vault this is by reading the tutorial's marker first and counting rows only when
 * that marker does not match, so the example's own rows are not taken for the user's work.
 */
#include "services/tutorial/vault_environment.h"

#include "store/connection.h"

namespace qm::services {

CoreResult<VaultEnvironment> vault_environment(store::Store& store) {
  QM_TRY_ASSIGN(std::optional<std::string> env, store::get_app_meta(store, kEnvironmentKey));
  if (env && *env == kTutorialEnvironment) {
    QM_TRY_ASSIGN(std::optional<std::string> seed, store::get_app_meta(store, kTutorialSeedKey));
    // A missing version and a different one, say "2" against "3", both give Unfinished.
    return seed && *seed == kTutorialSeedVersion ? VaultEnvironment::Seeded
                                                 : VaultEnvironment::Unfinished;
  }
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(int64_t rows,
                store::query_i64(lock.conn(),
                                 "SELECT (SELECT COUNT(*) FROM contexts) + (SELECT COUNT(*) FROM "
                                 "entries) + (SELECT COUNT(*) FROM captures) + (SELECT COUNT(*) "
                                 "FROM folders) + (SELECT COUNT(*) FROM explorations) + (SELECT "
                                 "COUNT(*) FROM refs)"));
  return rows == 0 ? VaultEnvironment::Empty : VaultEnvironment::OwnWork;
}

// An Empty vault answers false, although prepare_tutorial_vault would accept it.
CoreResult<bool> is_tutorial_vault(store::Store& store) {
  QM_TRY_ASSIGN(VaultEnvironment env, vault_environment(store));
  return env == VaultEnvironment::Seeded || env == VaultEnvironment::Unfinished;
}

}  // namespace qm::services
