/*
 * Counts a vault as fresh only when its classification is Empty; lookup errors pass through.
 */
#include "services/backup/vault_fresh.h"

#include "services/tutorial/vault_environment.h"

namespace qm::services {

CoreResult<bool> vault_is_fresh(store::Store& store) {
  QM_TRY_ASSIGN(VaultEnvironment env, vault_environment(store));
  return env == VaultEnvironment::Empty;
}

}  // namespace qm::services
