#pragma once
// Where a proposed section goes in the notebook being updated: over a note a conversion wrote
// and nobody touched since, beside a note the user wrote, held back over a note the user edited,
// or nowhere when it says exactly what the note says. A new section titled like a generated note
// the user deleted is held back too.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "services/conversion/proposal_source.h"
#include "store/connection.h"

namespace qm::services {

inline constexpr std::string_view kYouDeletedThis = "you_deleted_this";
inline constexpr std::string_view kBesideYourNote = "beside_your_note";

struct SectionPlacement {
  enum class Op { Unchanged, Create, Replace } op = Op::Create;
  // The note replaced, or the user's note a new one goes beside.
  std::optional<std::string> target_note_id;
  std::optional<std::string> parent_note_id;
  std::optional<int64_t> base_rev;
  std::optional<std::string> base_hash;
  bool included = true;
  std::optional<Finding> finding;
};
// `replaced` holds the notes earlier sections of the same reply already replace: naming one of
// them again proposes a new note.
CoreResult<SectionPlacement> place_section(store::Connection& c, std::string_view notebook_id,
                                           std::string_view title, std::string_view body,
                                           const std::optional<std::string>& target_note_id,
                                           const std::set<std::string, std::less<>>& replaced);

}  // namespace qm::services
