/*
 * Checks the desktop entry that starts the application at login: it is written to a temporary
 * folder, read back, switched off and removed, and the quoting of its Exec path is checked by
 * itself.
 */
#include "runtime/autostart.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, EntryIsWrittenReadAndRemoved) {
  test::TempDir tmp("qm-autostart");
  const fs::path& dir = tmp.path();
  fs::path entry = dir / "autostart" / "app.quillmere.Quillmere.desktop";
  EXPECT_FALSE(autostart_entry_enabled(entry).value());
  ASSERT_TRUE(set_autostart_entry(entry, true, "/opt/Quill Mere/quillmere").ok());
  EXPECT_TRUE(autostart_entry_enabled(entry).value());
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The quotation marks enclose the path alone, because inside them `--hidden` would be part of
  // the program's name.
  EXPECT_NE(text.find("Exec=\"/opt/Quill Mere/quillmere\" --hidden\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

  // An entry the desktop switched off counts as off.
  std::ofstream(entry) << "[Desktop Entry]\nHidden=true\n";
  EXPECT_FALSE(autostart_entry_enabled(entry).value());

  ASSERT_TRUE(set_autostart_entry(entry, false, "/x").ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(set_autostart_entry(entry, false, "/x").ok());  // already off: not an error
}

TEST(Autostart, ExecArgumentsAreQuoted) {
  // Two layers of escaping apply, so `$` and `"` get two backslashes in the file. A percent sign
  // is doubled, as a single one starts a field code.
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"/usr/bin/quillmere", "/usr/bin/quillmere"},
      {"/a b/q", "\"/a b/q\""},
      {"/a$b", "\"/a\\\\$b\""},
      {"/100%/q", "/100%%/q"},
      {"/a\"b", "\"/a\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.arg), c.quoted) << c.arg;
}

}  // namespace
}  // namespace qm::app
