#pragma once
// Success, or the desktop's own text for a failure (GLib, keybinder, the file system). Such a
// failure has no kind a caller could act on: it is shown to the user as it is, wrapped by the
// command into a CommandError, so the text is the whole error.
#include <string>

#include "base/result.h"

namespace qm::app {

using ShellStatus = Result<void, std::string>;

inline ShellStatus shell_failure(std::string text) {
  return make_err(std::move(text));
}

}  // namespace qm::app
