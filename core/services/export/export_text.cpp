/*
 * Turns stored texts into the pieces of a Markdown export: file names, dates, quotes, list items,
 * link labels and link targets. The functions keep no state between calls; those named append_
 * write to the end of the caller's string, and their namesakes wrap them around an empty one. Text
 * is handled as UTF-8 bytes, which works because the bytes of a multi-byte character are all 0x80
 * or above and so never match an ASCII mark. Only the slug and the prefix cut need character
 * boundaries, and they take them from ICU.
 */
#include "services/export/export_text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "services/search/fts_query.h"

namespace qm::services {

namespace {

// Counts the dashes between words too, not only letters and digits.
constexpr size_t kSlugChars = 60;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view first_line(std::string_view text) {
  return without_cr(text.substr(0, text.find('\n')));
}

// Allows up to three leading spaces, as Markdown does; a fourth would make the line indented code.
// Opening and closing fences are not told apart.
bool is_fence(std::string_view line) {
  size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  line.remove_prefix(i);
  return line.starts_with("```") || line.starts_with("~~~");
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

}  // namespace

std::string file_slug(std::string_view text, size_t max_bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's macros index with int32_t, so the length is clamped to what that type can hold.
  const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  // Characters of the slug, each as its UTF-8 bytes; a separator is a single "-".
  std::vector<std::string_view> chars;
  bool pending_dash = false;
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for malformed bytes; they count as a separator, like
    // punctuation.
    if (c < 0 || !is_word_char(c)) {
      pending_dash = true;
      continue;
    }
    // The dash waits for the next kept character, so "  A, b" gives "a-b": the leading blanks add
    // nothing and the comma and space share one dash.
    if (pending_dash && !chars.empty()) chars.emplace_back("-");
    pending_dash = false;
    chars.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  std::string out;
  for (size_t k = 0; k < chars.size() && k < kSlugChars; ++k) {
    // Stops before a character that would not fit whole, so the byte limit never splits one.
    if (out.size() + chars[k].size() > max_bytes) break;
    if (chars[k].size() == 1 && chars[k][0] >= 'A' && chars[k][0] <= 'Z') {
      out.push_back(static_cast<char>(chars[k][0] - 'A' + 'a'));
    } else {
      out.append(chars[k]);
    }
  }
  return out.empty() ? "untitled" : out;
}

std::string export_date(int64_t ms) {
  constexpr int64_t kDayMs = 86'400'000;
  int64_t days = ms / kDayMs;
  int64_t rest = ms % kDayMs;
  // Division rounds toward zero, so times before 1970 leave a negative rest. For -1 ms, the day
  // becomes -1 and the rest 86,399,999, which is 1969-12-31 23:59.
  if (rest < 0) {
    rest += kDayMs;
    days -= 1;
  }
  // Days since 1970-01-01 to the civil date (proleptic Gregorian), in 400-year eras.
  const int64_t z = days + 719468;
  // Subtracting 146096 first makes the division round down for negative days: z = -1 belongs to
  // era -1, not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. Day 0 has doe
  // 135080, yoe 369, doy 306 and mp 10, so it comes out as 1 January.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 369 + 4 * 400 + 1 = 1970.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const int64_t minutes = rest / 60'000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld UTC",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return buf;
}

// A line feed at the very end opens no further quoted line: "a\n" gives "> a". An empty line in
// between still gets its marker, which keeps the quote in one block.
std::string quote_lines(std::string_view text) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        nl == std::string_view::npos ? text.substr(pos) : without_cr(text.substr(pos, nl - pos));
    if (!first) out.push_back('\n');
    first = false;
    out.append("> ").append(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string thought_line(std::string_view prefix, std::string_view body, std::string_view suffix,
                         std::string_view indent) {
  std::string out;
  append_thought_line(out, prefix, body, suffix, indent);
  return out;
}

void append_thought_line(std::string& out, std::string_view prefix, std::string_view body,
                         std::string_view suffix, std::string_view indent) {
  if (!prefix.empty()) {
    // A fence is recognised only at the start of a line, so the prefix gets the line above,
    // without its trailing blanks.
    if (is_fence(first_line(body))) {
      out.append(trim_end(prefix)).append("\n").append(indent);
    } else {
      out.append(prefix);
    }
  }
  // The start of the body's last line, found on the way through its lines.
  size_t last = 0;
  for (size_t pos = 0; pos < body.size();) {
    const size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.append(body.substr(pos));
      break;
    }
    // The indent follows each line feed, so later lines stay inside the list item. If the body
    // ends in a line feed, its last line is empty and the suffix lands right after the indent.
    out.append(body.substr(pos, nl + 1 - pos)).append(indent);
    pos = nl + 1;
    last = pos;
  }
  // Text after a closing fence would stop it from closing, and the code block would swallow what
  // follows. A blank suffix does no such harm and stays on the line.
  if (is_fence(body.substr(last)) && !trim_start(suffix).empty()) {
    out.append("\n").append(indent).append(trim_start(suffix));
  } else {
    out.append(suffix);
  }
}

std::string one_line(std::string_view text) {
  std::string out;
  append_one_line(out, text);
  return out;
}

void append_one_line(std::string& out, std::string_view text) {
  // Marks where the new text begins, so that line feeds already in the caller's page are left
  // alone.
  const size_t from = out.size();
  out.append(text);
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\n', ' ');
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  // Beyond this return the text is longer than the limit, so there is a byte at the cut to look
  // at.
  if (text.size() <= max_bytes) return text;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // Back from the first byte left out to the start of the character it belongs to.
  int32_t cut = static_cast<int32_t>(max_bytes);
  // For "aé" and a limit of 2, the cut falls on the second byte of "é" and moves back to 1,
  // leaving "a".
  U8_SET_CP_START(s, 0, cut);
  return text.substr(0, static_cast<size_t>(cut));
}

std::string plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) {
      out.push_back(' ');
    } else if (b == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out.push_back(' ');  // U+0080 to U+009F, two bytes in UTF-8
      // Skips the second byte as well; copied alone, it would be malformed UTF-8.
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string link_label(std::string_view text) {
  std::string out = plain_text(text);
  for (char& ch : out) {
    if (ch == '[' || ch == ']') ch = ' ';
  }
  return out;
}

// "%" is not among the kept marks, so a name that already holds "%20" becomes "%2520" and still
// opens the file of that name.
std::string link_target(std::string_view name) {
  // Letters and digits of ASCII and the marks that mean nothing to a Markdown link or a path;
  // "&" would start a character reference, "(" ")" "<" ">" and spaces end the target.
  static constexpr std::string_view kKept = "-._~!$'*+,;=@";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    const bool kept = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                      kKept.find(ch) != std::string_view::npos;
    if (kept) {
      out.push_back(ch);
    } else {
      // Room for "%", two hex digits and the closing NUL; b is unsigned, so it never prints wider.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", b);
      out.append(buf);
    }
  }
  return out;
}

std::string two_digits(int64_t n) {
  std::string s = std::to_string(n);
  // Padding keeps names up to 99 in numeric order when sorted as text; negative and longer numbers
  // pass unchanged.
  return n >= 0 && n < 10 ? "0" + s : s;
}

}  // namespace qm::services
