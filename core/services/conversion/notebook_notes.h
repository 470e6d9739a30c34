#pragma once
// What the conversion reads of a notebook's notes: the live tree in reading order and whether a
// note still holds the text a conversion wrote into it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::services {

struct TreeNote {
  std::string id;
  int64_t rev = 0;
  std::optional<std::string> parent_id;
  std::string title;
  std::string body;
  std::optional<std::string> generated_hash;
  int64_t depth = 0;  // 0 at the top level, held at kMaxTreeDepth
};

inline constexpr int64_t kMaxTreeDepth = 255;

// Depth first: each note, then its children, siblings by position, creation time and id. A
// note whose parent is not among the live notes is read at the top level.
CoreResult<std::vector<TreeNote>> load_notebook_notes(store::Connection& c,
                                                      std::string_view notebook_id);

enum class NoteEdited : uint8_t { Unchanged = 0, Edited = 1, NeverGenerated = 2 };
NoteEdited note_edited_since_generated(std::string_view title, std::string_view body,
                                       const std::optional<std::string>& generated_hash);

}  // namespace qm::services
