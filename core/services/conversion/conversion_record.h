#pragma once
// The row of a conversion or of an AI client's proposal with its parsed scope, and the row of
// the conversion list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "services/conversion/scope.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/tx.h"

namespace qm::services {

// The provider of every proposal an AI client sends.
inline constexpr const char* kProposalProvider = "mcp";

struct Conversion {
  std::string id;
  std::string context_id;
  std::optional<std::string> exploration_id;
  store::ConversionStatus status = store::ConversionStatus::Running;
  Scope scope;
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

// One row of the conversion list.
struct ConversionSummary {
  std::string id;
  std::string context_id;
  std::string context_title;  // '' when the context row is gone
  std::string title;          // the edited title when set, else the title
  store::ConversionStatus status = store::ConversionStatus::Running;
  std::optional<std::string> exploration_id;
  int64_t updated_at = 0;
  bool updates = false;                    // the scope has a target notebook
  std::optional<std::string> proposed_by;  // the AI client's name, for its proposals only
};

// NotFound "conversion {id}" without a row; a scope that does not read is its Json error, and
// a status or reach that no value has is Db.
CoreResult<Conversion> load_conversion(store::Connection& c, std::string_view id);

// One row of the list query, its columns in the order of ConversionSummary's fields.
CoreResult<ConversionSummary> conversion_summary_row(const store::Statement& row);

// Marks the conversion changed: updated_at, rev + 1 and a generation change.
CoreStatus touch_conversion(store::Tx& tx, std::string_view id);

}  // namespace qm::services
