#pragma once
// Highlights: coloured spans of a thought's text in UTF-16 code units. Adding merges with
// touching spans of the same colour and cuts back the others; an edit of the text places them
// again (kept, moved to their text when it is found exactly once, or kept unresolved).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/core_error.h"
#include "services/entries/entry_lists.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

inline constexpr std::array<std::string_view, 5> kHighlightColors = {"yellow", "green", "blue",
                                                                     "pink", "violet"};
inline constexpr const char* kSpanMissing =
    "that part of the thought does not exist (it may have just been edited)";
inline constexpr const char* kSpanInsideCharacter =
    "a highlight cannot start or end inside a character";
inline constexpr const char* kSpanBlank = "there is nothing to highlight there";

using HighlightMap = std::unordered_map<std::string, std::vector<Highlight>>;

// The live highlights of the thoughts (each id given once) in one statement: resolved first,
// then by start, creation time and id. No ids: no statement.
CoreResult<HighlightMap> load_highlights(store::Connection& c, const std::vector<std::string>& ids);
// Removes and answers the thought's list.
std::optional<std::vector<Highlight>> take_entry_highlights(HighlightMap& map,
                                                            const std::string& entry_id);

// One write: validates the span, merges, cuts back, inserts; answers the thought's list.
CoreResult<std::vector<Highlight>> add_highlight(store::Store& store, std::string_view entry_id,
                                                 int64_t start, int64_t end,
                                                 std::string_view color);
// One write: removes each live highlight named (unknown ids are skipped) and records one
// change per thought touched.
CoreStatus remove_highlights(store::Store& store, const std::vector<std::string>& ids);

// Places the thought's live highlights again after its text changed.
CoreStatus reanchor_highlights(store::Tx& tx, std::string_view entry_id,
                               std::string_view previous_body, std::string_view new_body);

CoreStatus delete_highlight(store::Tx& tx, std::string_view id);
CoreStatus trim_highlight(store::Tx& tx, std::string_view id, std::u16string_view body,
                          int64_t start, int64_t end);
// A change of the owning thought with its rev unchanged; nothing when the thought is gone.
CoreStatus record_highlight_change(store::Tx& tx, std::string_view entry_id);

}  // namespace qm::services
