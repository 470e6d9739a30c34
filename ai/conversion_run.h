#pragma once
// The conversion layer's side of the gateway: a conversion's record, its checks and the
// planning and prompting of each next request, as the request task asks for them.
#include <memory>

#include "ai/connection.h"
#include "ai/conversion_stage.h"
#include "services/conversion/destination.h"

namespace qm::ai {

std::shared_ptr<ConversionStage> make_conversion_stage();

// The destination as the conversion records and checks see it.
services::AiDestination core_destination(const Destination& d);

}  // namespace qm::ai
