#pragma once
// Captures as one flat list with what they point at (the context open at capture time, the
// context they were filed into, the task they sit beneath), and the Inbox count.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/inbox/capture_record.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services {

// The default number of rows of a capture list.
inline constexpr int64_t kCaptureListLimit = 500;

struct CaptureFilter {
  std::optional<TriageState> state;  // none: every state
  std::optional<int64_t> limit;      // none: 500; negative: no limit
};

struct CaptureListItem {
  Capture capture;
  std::optional<std::string> during_context_title;
  std::optional<std::string> filed_context_id;
  std::optional<std::string> filed_context_title;
  std::optional<std::string> parent_text;
};

CoreResult<std::vector<CaptureListItem>> query_captures(store::Connection& c,
                                                        std::optional<TriageState> state,
                                                        std::optional<int64_t> limit);
// The same under the read lock.
CoreResult<std::vector<CaptureListItem>> list_captures(store::Store& store,
                                                       std::optional<TriageState> state,
                                                       std::optional<int64_t> limit);

void write_capture_list(json::Writer& w, const std::vector<CaptureListItem>& items);

// The text write_capture_list writes for list_captures, written row by row straight from the
// statement's columns as the rows are read (under the read lock), without records.
CoreResult<std::string> capture_list_json(store::Store& store, std::optional<TriageState> state,
                                          std::optional<int64_t> limit);

// The number of top-level Inbox tasks that hold open work, under the read lock.
CoreResult<int64_t> count_open_inbox_tasks(store::Store& store);

}  // namespace qm::services
