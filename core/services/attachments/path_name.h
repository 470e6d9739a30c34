#pragma once
// The last component of a path given as text, as file names for attachments and opened copies
// are taken from it.
#include <optional>
#include <string>
#include <string_view>

namespace qm::services {

// The last component, ignoring trailing separators and "." components; none when the path is
// empty, is a root, or ends in "..". Invalid UTF-8 is replaced by U+FFFD.
std::optional<std::string> last_path_component(std::string_view path);

}  // namespace qm::services
