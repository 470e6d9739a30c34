/*
 * Turns shortcut text into a modifier mask and one keysym name, and that pair into accelerator
 * text. parse_shortcut splits at '+', lowercases each part and offers it first to modifier_of,
 * then to key_of; a part that neither knows is an error quoting it as written. same_shortcut
 * compares two parses, so different spellings of one combination count as equal.
 */
#include "runtime/shortcut.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace qm::app {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Expects lowercase text. Zero means the token is no modifier, so the parser can test the result
// directly and go on to key_of.
int modifier_of(const std::string& t) {
  if (t == "shift") return kModShift;
  if (t == "ctrl" || t == "control" || t == "cmdorctrl" || t == "commandorcontrol" ||
      t == "cmdorcontrol" || t == "commandorctrl")
    return kModControl;
  if (t == "alt" || t == "option") return kModAlt;
  if (t == "cmd" || t == "command" || t == "super" || t == "meta" || t == "win") return kModSuper;
  return 0;
}

struct NamedKey {
  const char* name;
  const char* keysym;
};

// Names must be lowercase, since tokens are lowered before the lookup. The '+' key can only be
// written "plus", because the character itself separates parts.
constexpr NamedKey kNamedKeys[] = {
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"comma", "comma"},
    {",", "comma"},
    {"period", "period"},
    {".", "period"},
    {"slash", "slash"},
    {"/", "slash"},
    {"semicolon", "semicolon"},
    {";", "semicolon"},
    {"quote", "apostrophe"},
    {"'", "apostrophe"},
    {"bracketleft", "bracketleft"},
    {"[", "bracketleft"},
    {"bracketright", "bracketright"},
    {"]", "bracketright"},
    {"backslash", "backslash"},
    {"\\", "backslash"},
    {"minus", "minus"},
    {"-", "minus"},
    {"equal", "equal"},
    {"=", "equal"},
    {"backquote", "grave"},
    {"`", "grave"},
    {"plus", "plus"},
};

// The keysym name of a key token, or empty when it names no key.
std::string key_of(const std::string& t) {
  // A single letter or digit is returned unchanged, so a lone "f" is the letter, not a function
  // key.
  if (t.size() == 1 && std::isalnum(static_cast<unsigned char>(t[0]))) return t;
  if (t.size() == 4 && t.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(t[3])))
    return t.substr(3);
  if (t.size() == 6 && t.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(t[5])))
    return t.substr(5);
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' &&
      std::all_of(t.begin() + 1, t.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(t.substr(1));
    // At most two digits reach stoi, so it cannot overflow. "f5" gives "F5"; "f0", "f05" and "f25"
    // fall through to the table and end as unknown.
    if (n >= 1 && n <= 24 && t[1] != '0') return "F" + std::to_string(n);
  }
  for (const auto& k : kNamedKeys) {
    if (t == k.name) return k.keysym;
  }
  return {};
}

}  // namespace

// The modifiers come out in a fixed order whatever order the text had: "Super+Shift+Space" has the
// mask 8 | 1 = 9 and gives "<Shift><Super>space".
std::string ShortcutCombo::accelerator() const {
  std::string out;
  if (modifiers & kModShift) out += "<Shift>";
  if (modifiers & kModControl) out += "<Control>";
  if (modifiers & kModAlt) out += "<Alt>";
  if (modifiers & kModSuper) out += "<Super>";
  return out + key;
}

Result<ShortcutCombo, std::string> parse_shortcut(std::string_view text) {
  std::string_view all = trim(text);
  if (all.empty()) return make_err(std::string("the shortcut is empty"));
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t plus = all.find('+', start);
    // The last part has no '+' after it and runs to the end. "Ctrl++" splits into "Ctrl" and two
    // empty parts, so the loop below refuses it.
    parts.push_back(trim(all.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  ShortcutCombo combo;
  std::string key_token;
  for (auto part : parts) {
    if (part.empty()) return make_err(std::string("a part between two '+' is empty"));
    std::string t = lower(part);
    if (int m = modifier_of(t)) {
      // Repeating a modifier, as in "Ctrl+Control+J", sets the same bit again and is no error.
      combo.modifiers |= static_cast<uint8_t>(m);
      continue;
    }
    std::string k = key_of(t);
    if (k.empty()) return make_err("unknown key '" + std::string(part) + "'");
    if (!combo.key.empty()) {
      return make_err("more than one key ('" + key_token + "' and '" + std::string(part) + "')");
    }
    combo.key = k;
    key_token = std::string(part);
  }
  if (combo.key.empty()) return make_err(std::string("there is no key, only modifiers"));
  return combo;
}

bool same_shortcut(std::string_view a, std::string_view b) {
  auto pa = parse_shortcut(a);
  auto pb = parse_shortcut(b);
  if (pa.ok() && pb.ok()) return pa.value() == pb.value();
  // Reached when at least one text does not parse. Two equal unparsable texts still match here; a
  // parsable and an unparsable one cannot, because parsing ignores case too.
  return a.size() == b.size() && lower(a) == lower(b);
}

}  // namespace qm::app
