#pragma once
// Which request of a conversion comes next. A flat conversion writes once; a hierarchical one
// condenses each part of its material, merges the condensed parts level after level, and then
// writes. The plan is read again from the recorded requests after each one, so a resumed
// conversion goes on exactly where its complete requests end, and merge groups break at points
// found from the content so that a small change of the material leaves most merges reusable.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/conversion/draft.h"
#include "services/conversion/members.h"
#include "services/conversion/scope.h"
#include "store/codecs.h"

namespace qm::services {

inline constexpr const char* kCannotCondense =
    "the condensed parts are still too long to merge for this model; choose a model with a "
    "larger context";
// Taken off the budget for the prompt's own texts.
inline constexpr uint64_t kMergeReserveChars = 3200;
// What a condensed part's heading costs in a request.
inline constexpr uint64_t kPartHeadingChars = 40;
inline constexpr int64_t kMaxMergeLevels = 8;

struct NextRequest {
  store::ChunkStage stage = store::ChunkStage::Write;
  std::vector<uint64_t> units;         // unit indexes it renders
  std::vector<std::string> summaries;  // ids of the requests whose outputs it uses
  int64_t level = 0;
  int64_t ordinal = 0;
};

// `rows` in the stored order (level, ordinal, attempt); `outputs` by request id; `direct_chars`
// the characters the writing request always carries in full (the context unit and the units of
// the notebook being updated). None when the condensed parts cannot be merged any further.
std::optional<NextRequest> plan_merges(const Scope& scope, std::span<const ChunkRow> rows,
                                       const ChunkOutputs& outputs, uint64_t direct_chars);

}  // namespace qm::services
