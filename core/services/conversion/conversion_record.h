#pragma once
// The row of a conversion or of an AI client's proposal, as the proposal review reads it. The
// scope document is kept as its stored text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/tx.h"

namespace qm::services {

struct Conversion {
  std::string id;
  std::string context_id;
  std::optional<std::string> exploration_id;
  store::ConversionStatus status = store::ConversionStatus::Running;
  std::string scope;  // the stored JSON text
  std::string title;
  std::optional<std::string> edited_title;
  std::string connection_id;
  std::string provider;
  std::string endpoint;
  std::optional<store::AiReach> reach;
  std::string requested_model;
  std::string findings;  // the stored JSON text
  std::string stop_reason;
  std::string error;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t rev = 0;
  std::optional<int64_t> seen_at;
  std::optional<int64_t> archived_at;
};

// NotFound "conversion {id}" without a row.
CoreResult<Conversion> load_conversion(store::Connection& c, std::string_view id);

// Marks the conversion changed: updated_at, rev + 1 and a generation change.
CoreStatus touch_conversion(store::Tx& tx, std::string_view id);

}  // namespace qm::services
