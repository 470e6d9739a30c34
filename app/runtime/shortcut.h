#pragma once
// Shortcut texts ("Cmd+Shift+Space") parsed into key combinations. "Cmd" (also Command, Super)
// is the Super key here; "CmdOrCtrl" is Control. Key and modifier names are matched without
// regard to case. Two texts that name the same combination are the same shortcut.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qm::app {

enum ShortcutModifier : uint8_t {
  kModShift = 1,
  kModControl = 2,
  kModAlt = 4,
  kModSuper = 8,
};

struct ShortcutCombo {
  uint8_t modifiers = 0;
  std::string key;  // the key's X keysym name: "space", "j", "F5", "Page_Up", "comma"

  bool operator==(const ShortcutCombo&) const = default;
  // The global-shortcut facility's form: "<Shift><Super>space".
  std::string accelerator() const;
};

// The parser's error text says what is wrong ("unknown key 'Foo'").
Result<ShortcutCombo, std::string> parse_shortcut(std::string_view text);

// The same shortcut: equal combinations when both parse, otherwise equal texts with ASCII
// letters compared without regard to case.
bool same_shortcut(std::string_view a, std::string_view b);

}  // namespace qm::app
