#pragma once
// The link between a notebook and a thought, as moving thoughts needs it. The notebooks
// service owns notebooks; this is the one writer of the pair until that service exists.
#include <string_view>

#include "base/core_error.h"
#include "store/tx.h"

namespace qm::services {

inline constexpr const char* kNotebookDeleted =
    "this notebook was deleted: restore it from Recently deleted";

// Leaves a live pair alone, revives a removed one, or makes a new one (one change each).
CoreStatus link_thought_to_notebook(store::Tx& tx, std::string_view notebook_id,
                                    std::string_view thought_id);

}  // namespace qm::services
