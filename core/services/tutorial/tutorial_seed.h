#pragma once
// The tutorial's example workspace: three contexts with their thoughts, an Inbox, three
// notebooks and an outside AI client's proposal, written into an empty tutorial vault through
// the ordinary services and dated over the last three days so that it looks lived in.
#include <cstdint>
#include <optional>
#include <string>

#include "base/core_error.h"
#include "store/store.h"

namespace qm::services {

inline constexpr const char* kOwnWorkRefused =
    "this database holds your own work; it is not the tutorial's and nothing was written to it";
inline constexpr const char* kUnfinishedRefused =
    "the tutorial was not finished being set up; it has to be reset";

// The seed's time: every write is stamped through the vault's clock override, never later than
// a minute before `now`.
struct SeedClock {
  int64_t now = 0;     // when the preparation began (ms)
  int64_t cursor = 0;  // starts 74 hours before `now`
};

// Seeds an empty vault and answers the context to open; a seeded one is left alone (none).
// The user's own work and an unfinished seed are refused before anything is written. A failed
// seed leaves the vault unfinished; the clock override is back at the system time either way.
CoreResult<std::optional<std::string>> prepare_tutorial_vault(store::Store& store);

// Writes the example and answers the id of "Build a desktop app". Leaves the clock override set.
CoreResult<std::string> seed_tutorial(store::Store& store, SeedClock& clock);

}  // namespace qm::services
