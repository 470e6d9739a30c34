#pragma once
// The two texts every request of a conversion sends: the system text with the task and its
// rules, and the material (the person's notes, or the summaries made of them), with the rows the
// request reads at their versions now. These texts are prompt version "convert@3": any change to
// them is a new prompt version, since the input hash covers them byte for byte.
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/merge_plan.h"
#include "services/conversion/request_keys.h"
#include "store/connection.h"

namespace qm::services {

struct Prompt {
  std::string system;
  std::string material;
  std::vector<PromptSource> sources;
};

// `summaries` are the earlier requests' outputs by id, their citations in the scope's tags.
// Conflict "source_changed" when a row the request reads is gone; invalid "a conversion names a
// part it does not have" for a unit outside the scope.
CoreResult<Prompt> build_prompt(store::Connection& c, const Conversion& g,
                                const NextRequest& request, const ChunkOutputs& summaries);

// The item's rev now (rows in the trash count); conflict "source_changed" without a row.
CoreResult<int64_t> current_source_rev(store::Connection& c, const Item& item);

// The characters the writing request always carries in full: the rendered context unit and the
// rendered units of the notebook being updated, in Unicode scalar values.
CoreResult<uint64_t> direct_material_chars(store::Connection& c, const Scope& scope);

}  // namespace qm::services
