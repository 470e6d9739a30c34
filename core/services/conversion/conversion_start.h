#pragma once
// Recording a conversion's start, and its way back after a stop: the plan of the material, the
// user's answers about other contexts for this conversion only, and the row the gateway's
// request task then runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "services/conversion/conversion_list.h"
#include "services/conversion/destination.h"
#include "services/conversion/draft.h"
#include "services/conversion/plan.h"
#include "store/store.h"

namespace qm::services {

struct RequestLimits {
  uint32_t budget_tokens = 0;  // what one request may spend on its input
  uint32_t output_tokens = 0;  // the reply limit of one request
};
// A quarter of the context at most for the reply, never nothing, and the rest, under the input
// cap, for the material; in 32-bit unsigned arithmetic.
RequestLimits request_limits(uint32_t context_tokens, std::optional<uint32_t> max_output,
                             uint32_t input_cap, uint32_t output_cap);

// The plan checked (every question answered, something to send) and the conversion stored
// running with its answers; the draft as the start's write left it.
CoreResult<ConversionDraft> start_conversion(store::Store& store,
                                             const ResolvedConversionOptions& resolved,
                                             const AiDestination& destination);

using ContextAnswers = std::vector<std::pair<std::string, store::ContextAnswer>>;

// A stopped or failed conversion running again, once every question about another context has
// been answered "allowed_once" for it; the first answer for a context counts.
CoreResult<ConversionDraft> resume_conversion(store::Store& store, std::string_view id,
                                              const AiDestination& destination,
                                              const ContextAnswers& answers);

}  // namespace qm::services
