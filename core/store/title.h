#pragma once
// The title a notebook takes from a thought's text: its first line with content, stripped of
// Markdown marks and cut to 80 characters.
#include <string>
#include <string_view>

namespace qm::store {

inline constexpr const char* kUntitledNotebook = "Untitled notebook";

std::string title_from_text(std::string_view text);

}  // namespace qm::store
