#pragma once
// Launch at login through an XDG autostart entry that starts the program with --hidden.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/shell_status.h"

namespace qm::app {

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) + "<identifier>.desktop"; none when
// neither variable is usable.
std::optional<std::filesystem::path> autostart_entry_path();

// Enabled when the entry exists and does not switch itself off (Hidden=true or
// X-GNOME-Autostart-enabled=false).
Result<bool, std::string> autostart_entry_enabled(const std::filesystem::path& entry);

// Writes (atomically) or removes the entry. `executable` is the program to start.
ShellStatus set_autostart_entry(const std::filesystem::path& entry, bool enabled,
                                const std::filesystem::path& executable);

// The entry's text.
std::string autostart_entry_text(const std::filesystem::path& executable);

// An Exec= argument quoted by the desktop-entry rules.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace qm::app
