#pragma once
// The one write that moves a conversion between running, failed and stopped, and the small
// comparisons the draft edit makes between the user's edit and what the model wrote.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/core_error.h"
#include "services/conversion/conversion_record.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/tx.h"

namespace qm::services {

// Sets status, stop reason and error, updated_at and rev + 1, and records a generation change
// with the rev the row now has (which is the loaded rev + 1 unless something else in the same
// transaction raised it first). A decided conversion is refused by its trigger (Db).
CoreStatus set_conversion_status(store::Tx& tx, const Conversion& g, store::ConversionStatus status,
                                 std::string_view stop_reason, std::string_view error);

std::optional<std::string> trim_optional_text(const std::optional<std::string>& text);

// How an edit compares with the written text: no new value (the stored edit stays), the
// written text again (no edit), or a new edit.
struct EditNotGiven {};
struct EditCleared {};
struct EditSet {
  std::string text;
};
using EditChange = std::variant<EditNotGiven, EditCleared, EditSet>;

// Byte for byte: the caller trims first when it means to.
EditChange edit_if_changed(const std::optional<std::string>& edited, std::string_view written);

// A section's current title and body (the edits where made, else what was proposed) and the
// replacement the user accepted.
struct ProposalCurrentText {
  std::string title;
  std::string body;
  std::optional<std::string> accepted_diff_hash;
};
// The store's no-row error when no section has the id.
CoreResult<ProposalCurrentText> load_proposal_current_text(store::Connection& c,
                                                           std::string_view proposal_id);

}  // namespace qm::services
