/*
 * Runs tables of shortcut texts through the parser and checks the accelerator string made from
 * each, the exact message when a text is refused, and whether two spellings count as the same
 * combination. The tests share no state, so a new case is one more row in a table.
 */
#include "runtime/shortcut.h"

#include <gtest/gtest.h>

namespace qm::app {
namespace {

TEST(ShortcutParse, AcceptsTheSyntaxAndGivesAccelerators) {
  // Modifiers come out in a fixed order, not the typed one: "Cmd+Shift+J" gives <Shift> before
  // <Super>. A repeated modifier is written once.
  struct Case {
    const char* text;
    const char* accelerator;
  } cases[] = {
      {"Cmd+Shift+Space", "<Shift><Super>space"},
      {"Cmd+Shift+J", "<Shift><Super>j"},
      {"ctrl+alt+k", "<Control><Alt>k"},
      {"  Control + Option + F12 ", "<Control><Alt>F12"},
      {"CmdOrCtrl+Period", "<Control>period"},
      {"Super+,", "<Super>comma"},
      {"Shift+PageDown", "<Shift>Page_Down"},
      {"Alt+ArrowUp", "<Alt>Up"},
      {"Ctrl+KeyQ", "<Control>q"},
      {"Ctrl+Digit5", "<Control>5"},
      {"F5", "F5"},
      {"Shift+Shift+A", "<Shift>a"},
  };
  for (const auto& c : cases) {
    auto r = parse_shortcut(c.text);
    // Stops the test on a refused text, since the next line reads the parsed value.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->accelerator(), c.accelerator) << c.text;
  }
}

TEST(ShortcutParse, RefusesWithTheReason) {
  // "Cmd++J" splits into "Cmd", an empty part and "J", and the empty part is what gets reported.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "the shortcut is empty"},
      {"   ", "the shortcut is empty"},
      {"Cmd+Shift", "there is no key, only modifiers"},
      {"Cmd++J", "a part between two '+' is empty"},
      {"Cmd+J+K", "more than one key ('J' and 'K')"},
      {"Hyper+J", "unknown key 'Hyper'"},
      {"Ctrl+F25", "unknown key 'F25'"},
      {"Ctrl+F0", "unknown key 'F0'"},
  };
  for (const auto& c : cases) {
    auto r = parse_shortcut(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(ShortcutParse, SameCombinationWhateverTheSpelling) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Cmd+Shift+J", "cmd+shift+j", true},
      {"Ctrl+K", "Control + k", true},
      {"Shift+Cmd+J", "Cmd+Shift+J", true},
      {"Command+Space", "Super+space", true},
      {"Ctrl+K", "Ctrl+Shift+K", false},
      {"Ctrl+K", "Alt+K", false},
      // Texts that do not parse fall back to comparing the text.
      {"Hyper+J", "hyper+j", true},
      {"Hyper+J", "Hyper+K", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_shortcut(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace qm::app
