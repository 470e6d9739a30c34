#pragma once
// Whom a vault belongs to: the user's own work, the tutorial's example (finished or not), or
// nobody yet. Two app_meta rows say it for the tutorial; the user's vault has neither.
#include <cstdint>

#include "base/core_error.h"
#include "base/enum_codes.h"
#include "store/store.h"

namespace qm::services {

enum class VaultEnvironment : uint8_t { Empty = 0, Seeded, Unfinished, OwnWork };
QM_ENUM_CODES(VaultEnvironment, "empty", "seeded", "unfinished", "own_work")

// app_meta keys and values of the tutorial's marker.
inline constexpr const char* kEnvironmentKey = "environment";
inline constexpr const char* kTutorialEnvironment = "tutorial";
inline constexpr const char* kTutorialSeedKey = "tutorial_seed";
// The version of the example data; a vault seeded by any other is set up again.
inline constexpr const char* kTutorialSeedVersion = "3";

// `environment` counts only when it is exactly "tutorial". Without it, any row of contexts,
// entries, captures, folders, explorations or refs, tombstoned ones included, is the user's work.
CoreResult<VaultEnvironment> vault_environment(store::Store& store);
// Seeded or unfinished.
CoreResult<bool> is_tutorial_vault(store::Store& store);

}  // namespace qm::services
