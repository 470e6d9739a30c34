/*
 * Handles Markdown text line by line: joins lines without their blank edges, takes the text out of
 * a heading, and collects figures. The figure scan goes one line at a time because a list number
 * is recognised by its place at the start of a line, while a single set of seen figures spans the
 * whole text to drop repeats.
 */
#include "services/conversion/section_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>

#include "services/contexts/text.h"

namespace qm::services {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_figure_sign(char c) {
  return c == '.' || c == ',' || c == ':' || c == '/' || c == '-';
}
// "%" belongs to a run but is no figure sign, so trimming the end of "12%," removes the comma and
// keeps "12%".
bool in_run(char c) {
  return is_digit(c) || is_figure_sign(c) || c == '%';
}

// Whether the character ending at byte `end` of the line is a letter or a digit of any script.
bool glued_before(std::string_view line, size_t end) {
  if (end == 0) return false;
  int32_t i = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(line.data()), 0, i, c);
  // Malformed UTF-8 before the run counts as no letter, so the figure is kept.
  if (c < 0) return false;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

void figures_of_line(std::string_view line, std::vector<std::string>& out,
                     std::set<std::string, std::less<>>& seen) {
  size_t i = 0;
  while (i < line.size()) {
    if (!is_digit(line[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < line.size() && in_run(line[i])) ++i;
    // Only `end` moves back; `i` stays past the whole run, so every `continue` below resumes after
    // it.
    size_t end = i;
    while (end > start && is_figure_sign(line[end - 1])) --end;
    std::string_view figure = line.substr(start, end - start);
    char after = end < line.size() ? line[end] : '\0';
    // "1. Buy" gives the figure "1" followed by ".", and is skipped; "2.5 kg" is followed by a
    // space and stays.
    if (trim_white_space(line.substr(0, start)).empty() && (after == '.' || after == ')')) {
      continue;
    }
    if (glued_before(line, start)) continue;
    size_t digits = 0;
    bool signed_figure = false;
    for (char c : figure) {
      digits += is_digit(c) ? 1 : 0;
      signed_figure = signed_figure || is_figure_sign(c) || c == '%';
    }
    // "7" is dropped, while "7%" and "12" are kept.
    if (digits < 2 && !signed_figure) continue;
    if (seen.insert(std::string(figure)).second) out.emplace_back(figure);
  }
}

}  // namespace

std::string trim_blank_lines(std::span<const std::string_view> lines) {
  size_t first = 0;
  size_t last = lines.size();
  while (first < last && trim_white_space(lines[first]).empty()) ++first;
  while (last > first && trim_white_space(lines[last - 1]).empty()) --last;
  std::string out;
  for (size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

std::optional<std::string> heading_text(std::string_view line, int level) {
  size_t n = static_cast<size_t>(level);
  // The length test comes first, so line[n] always exists.
  if (line.size() <= n || line.substr(0, n).find_first_not_of('#') != std::string_view::npos ||
      line[n] != ' ') {
    return std::nullopt;
  }
  std::string_view rest = trim_white_space(line.substr(n + 1));
  while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
  return std::string(trim_white_space(rest));
}

std::vector<std::string> figures_in(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  size_t at = 0;
  // At the end of the text one empty line is scanned, harmlessly; `at` then passes the size and
  // the loop ends.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    figures_of_line(text.substr(at, nl - at), out, seen);
    at = nl + 1;
  }
  return out;
}

}  // namespace qm::services
