#pragma once
// Stopping conversions that are running: their requests still streaming are recorded as stopped
// with the reason, and so are the conversions. Start-up uses it for what an earlier run left
// running ("interrupted"), the request task for a single conversion.
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "store/tx.h"

namespace qm::services {

CoreStatus stop_running_conversions(store::Tx& tx, const std::optional<std::string>& id,
                                    std::string_view reason);

}  // namespace qm::services
