#pragma once
// How far an Inbox task has got, its star, its wording and a voice capture's transcript.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "base/enum_codes.h"
#include "services/inbox/capture_record.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

enum class TaskStep : uint8_t { NotStarted = 0, InProgress, Done };
QM_ENUM_CODES(TaskStep, "not_started", "in_progress", "done")

TaskStep capture_step(const Capture& c);

struct CapturePatch {
  std::optional<bool> priority;
  std::optional<TaskStep> step;
};

// Inside the caller's write; true when the row changed.
CoreResult<bool> set_capture_progress(store::Tx& tx, std::string_view id,
                                      const CapturePatch& patch);
CoreResult<Capture> update_capture(store::Store& store, std::string_view id,
                                   const CapturePatch& patch);
// One write for the whole list; answers how many ids changed.
CoreResult<int64_t> update_captures(store::Store& store, const std::vector<std::string>& ids,
                                    const CapturePatch& patch);

CoreResult<Capture> reword_capture(store::Store& store, std::string_view id, std::string_view text,
                                   const std::optional<std::string>& expected);
CoreResult<Capture> choose_capture_wording(store::Store& store, std::string_view id, bool original);
CoreResult<Capture> set_capture_transcript(store::Store& store, std::string_view id,
                                           std::string_view text,
                                           const std::optional<std::string>& engine);

}  // namespace qm::services
