/*
 * Turns launch at login on and off by writing or removing one desktop entry, and reads that entry
 * back to tell which it is. The caller gets the entry's path first and passes it to the other
 * calls. Nothing is cached, so the file itself is the state.
 */
#include "runtime/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qm::app {

namespace fs = std::filesystem;

std::optional<fs::path> autostart_entry_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // A relative XDG_CONFIG_HOME is ignored, as the base directory specification asks, and HOME is
  // used instead.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    base = fs::path(home) / ".config";
  }
  return base / "autostart" / "app.quillmere.Quillmere.desktop";
}

// Escapes twice, for the quoted argument and then for the string value. With a$b the first loop
// gives a\$b, the quotes are added, and the second loop doubles the backslash, so the file holds
// "a\\$b". A percent sign is doubled because a single one starts a field code in Exec.
std::string desktop_exec_quote(const std::string& arg) {
  std::string escaped;
  bool needs_quotes = arg.empty();
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) needs_quotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  std::string out = needs_quotes ? "\"" + escaped + "\"" : escaped;
  // The key's value is itself a string value, where a backslash is written twice.
  std::string value;
  for (char c : out) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string autostart_entry_text(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillmere\n"
         "Comment=Quillmere - an external working memory\n"
         "Exec=" +
         desktop_exec_quote(executable.native()) +
         " --hidden\n"
         "Icon=app.quillmere.Quillmere\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool, std::string> autostart_entry_enabled(const fs::path& entry) {
  std::ifstream in(entry);
  if (!in) {
    if (errno == ENOENT || !fs::exists(entry)) return false;
    return make_err(std::string(std::strerror(errno)));
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

ShellStatus set_autostart_entry(const fs::path& entry, bool enabled, const fs::path& executable) {
  std::error_code ec;
  if (!enabled) {
    // Removing an entry that does not exist sets no error, so switching off twice succeeds.
    fs::remove(entry, ec);
    if (ec) return shell_failure(ec.message());
    return {};
  }
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return shell_failure(ec.message());
  fs::path tmp = entry;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(executable);
    // Buffered text may fail to reach the file only at the close, so the stream is checked after
    // it.
    out.close();
    if (!out) {
      std::string err = std::strerror(errno);
      fs::remove(tmp, ec);
      return shell_failure(err);
    }
  }
  fs::rename(tmp, entry, ec);
  if (ec) {
    std::string err = ec.message();
    fs::remove(tmp, ec);
    return shell_failure(err);
  }
  return {};
}

}  // namespace qm::app
