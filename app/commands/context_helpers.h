#pragma once
// What the commands of several groups share about contexts: the reply of a context.
#include "base/core_error.h"
#include "commands/command.h"
#include "services/contexts/context.h"

namespace qm::app {

// The context's JSON, or the CommandError of the failure.
Reply respond_context(const CoreResult<services::Context>& r);

}  // namespace qm::app
