#pragma once
// A cited source looked up again: what it is now, whether it is still there and in which
// context it is shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/connection.h"

namespace qm::services {

struct SourceView {
  std::string source_type;
  std::string source_id;
  std::optional<int64_t> rev;          // as cited
  std::optional<int64_t> current_rev;  // none when the row is gone
  std::optional<std::string> context_id;
  std::optional<std::string> context_title;
  std::string label;
  std::optional<std::string> kind;
  bool available = false;
  std::optional<std::string> notebook_id;
  bool archived = false;
};

inline constexpr const char* kGoneLabel = "(gone)";

// A row that is gone is "(gone)", not an error; the given context wins over the row's own.
CoreResult<SourceView> describe_source(store::Connection& c, std::string_view source_type,
                                       std::string_view source_id, std::optional<int64_t> rev,
                                       const std::optional<std::string>& context_id);

// Writes the key "sources" and the array of views into the object being written.
void write_draft_sources(json::Writer& w, const std::vector<SourceView>& sources);

}  // namespace qm::services
