/*
 * Works on views into the caller's text and copies a line only once its leading marks are gone.
 * title_from_text hands over one line at a time, and title_of_line answers either a finished title
 * or nothing, which moves the search on to the next line. Trimming, the content test and the
 * length limit all go through decode, so they count code points and not bytes.
 */
#include "store/title.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <vector>

namespace qm::store {

namespace {

constexpr size_t kTitleChars = 80;

// One decoded character: its code point (negative for a byte that is not UTF-8) and its bytes.
struct Char {
  UChar32 cp;
  size_t begin;
  size_t end;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  int32_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    out.push_back({c, static_cast<size_t>(start), static_cast<size_t>(i)});
  }
  return out;
}

// A byte that is not UTF-8 has a negative code point: it is neither space nor content, so trimming
// stops at it but it cannot make a title by itself.
bool is_space(UChar32 c) {
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool is_alnum(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view s) {
  for (const Char& ch : decode(s)) {
    if (!is_space(ch.cp)) return s.substr(ch.begin);
  }
  return {};
}

// Walks forwards and remembers where the last non-space character ended; a view of nothing but
// spaces leaves that at 0 and gives an empty result.
std::string_view trim_end(std::string_view s) {
  auto chars = decode(s);
  size_t end = 0;
  for (const Char& ch : chars) {
    if (!is_space(ch.cp)) end = ch.end;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

std::string remove_all(std::string s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, what.size(), what) == 0) {
      i += what.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// One pass over the leading marks, each tried in this order on what the one before left: "- [x] 1.
// Milk" loses all three and gives "Milk". Marks in another order, as in "* - Milk", need a second
// pass.
std::string_view strip_marks_once(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == '#' || s[i] == '>')) ++i;
  s = trim_start(s.substr(i));
  for (std::string_view bullet : {"- ", "* ", "+ ", "[ ] ", "[x] ", "[X] "}) {
    if (starts_with(s, bullet)) s = trim_start(s.substr(bullet.size()));
  }
  size_t d = 0;
  while (d < s.size() && s[d] >= '0' && s[d] <= '9') ++d;
  // The space after the dot or bracket is required, so "3.14 is pi" keeps its number while "3. Pi"
  // becomes "Pi".
  if (d > 0 && d + 1 < s.size() && (s[d] == '.' || s[d] == ')') && s[d + 1] == ' ') {
    s = trim_start(s.substr(d + 2));
  }
  return s;
}

std::optional<std::string> title_of_line(std::string_view line) {
  line = trim(line);
  // Only the fence line itself is passed over, so "```cpp" does not become the title "cpp"; the
  // lines after it are tried like others.
  if (line.size() >= 3 && (starts_with(line, "```") || starts_with(line, "~~~"))) {
    return std::nullopt;
  }
  // A pass can only shorten the view, so this ends at the first one that takes nothing off.
  for (;;) {
    std::string_view next = strip_marks_once(line);
    if (next == line) break;
    line = next;
  }
  std::string t(line);
  // Single asterisks and underscores stay, so "snake_case" is unharmed. Removal can bare spaces,
  // as in "** Plan **", hence the second trim.
  for (std::string_view mark : {"**", "__", "~~", "`"}) t = remove_all(std::move(t), mark);
  t = std::string(trim(t));

  auto chars = decode(t);
  bool content = false;
  for (const Char& ch : chars) content = content || is_alnum(ch.cp);
  if (!content) return std::nullopt;
  if (chars.size() <= kTitleChars) return t;
  // With more than 80 characters, chars[80] exists and its first byte is where the 80th ends, so
  // no multi-byte character is split. The ellipsis comes on top of the 80.
  std::string cut(trim_end(std::string_view(t).substr(0, chars[kTitleChars].begin)));
  cut += "\u2026";
  return cut;
}

}  // namespace

std::string title_from_text(std::string_view text) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto title = title_of_line(line)) return *title;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return kUntitledNotebook;
}

}  // namespace qm::store
