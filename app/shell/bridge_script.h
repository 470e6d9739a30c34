#pragma once
// The script injected at document start into every page of the application's own origin. It
// gives the page `window.__QM__` (see bridge_script.cpp for the page's interface).
#include <string>

namespace qm::shell {

std::string bridge_script(const std::string& window_label);

}  // namespace qm::shell
