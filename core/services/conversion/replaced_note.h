#pragma once
// What approval does to a note before it writes a proposed text over it.
#include <string_view>

#include "base/core_error.h"
#include "store/tx.h"

namespace qm::services {

// Records the live note's current title and text as a revision of their own, unless the newest
// revision already holds them. Typing saves inside the typing window write no revision, so
// without this the last words the user typed would be overwritten without a trace, while the
// review promises that replaced edits stay in the note's history. NotFound "note {id}" for a
// note that is not live.
CoreStatus keep_note_text_before_replace(store::Tx& tx, std::string_view note_id);

}  // namespace qm::services
