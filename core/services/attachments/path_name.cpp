/*
 * Takes the file name off the end of a path by text alone, without asking the file system.
 */
#include "services/attachments/path_name.h"

#include "store/connection.h"

namespace qm::services {

std::optional<std::string> last_path_component(std::string_view path) {
  // "a/b/./" loses its slash, then "/.", and leaves "a/b", so the answer is "b".
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return std::nullopt;
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  return store::lossy_utf8(last);
}

}  // namespace qm::services
