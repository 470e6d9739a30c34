#pragma once
// The model's final reply turned into the draft the user reviews: one proposed section per
// "## " heading with the material it cites and what the reviewer should check, findings about
// the draft as a whole, and the conversion moved to review. Runs inside the request task's write
// transaction, so the proposals and the move to review are committed together.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core_error.h"
#include "services/conversion/conversion_record.h"
#include "store/tx.h"

namespace qm::services {

inline constexpr const char* kNoNotebookText = "the model's reply held no notebook text";

struct ParsedSection {
  std::string title;
  std::string body;
  std::optional<std::string> note_ref;  // a lower-case "n" tag written in braces after the title
};

struct ParsedReply {
  std::optional<std::string> title;  // of the "# " line before the first section
  std::vector<ParsedSection> sections;
};

// Sections at "## " headings outside code fences; text before the first one becomes the section
// "Overview". Titles keep their citations; empty ones are "Section {n}" by heading number.
ParsedReply parse_reply(std::string_view text);

// The `not_reflected` message: the count, the first four summaries in quotes and how many more.
std::string not_reflected_message(size_t count, const std::vector<std::string>& summaries);

struct ValidateDone {};
struct ValidateNoNotebook {
  std::string message;  // kNoNotebookText; nothing was written
};
using ValidateOutcome = std::variant<ValidateDone, ValidateNoNotebook>;

// The reply is the cleaned output of the request `chunk_id` (empty when it has none).
CoreResult<ValidateOutcome> validate_reply(store::Tx& tx, const Conversion& g,
                                           std::string_view chunk_id);

}  // namespace qm::services
