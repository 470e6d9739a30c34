/*
 * Turns a client's date, with or without a clock time, into milliseconds since 1970. The text is
 * cut at the first T or space, the date half is split at dashes and the clock half at colons, and
 * each piece must be plain digits within its range. Anything else gives no value, including
 * offsets such as "+02:00".
 */
#include "services/mcp/utc_time.h"

#include <vector>

#include "services/contexts/text.h"

namespace qm::services::mcp {

namespace {

// Decimal digits only; a run too long for any field here does not read.
std::optional<int64_t> whole_number(std::string_view s) {
  // Nine digits stay below 1,000,000,000, so the sum cannot overflow.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + (ch - '0');
  }
  return n;
}

// Empty pieces are kept, so "2026--01" yields three pieces and fails later because whole_number
// refuses the empty one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Days from 1970-01-01 to the first of the month, proleptic Gregorian.
int64_t days_to_month_start(int64_t year, int64_t month) {
  // Counts years from March, which puts the leap day at the year's end. For January 1970, y =
  // 1969, era = 4, yoe = 369, mp = 10, doy = 306 and doe = 135080; 4 * 146097 + 135080 - 719468 =
  // 0.
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t era = y / 400;  // years here are never negative
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<int64_t> parse_utc_text(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.remove_suffix(1);
  size_t cut = t.find_first_of("Tt ");
  std::string_view date = t.substr(0, cut);
  std::optional<std::string_view> time;
  if (cut != std::string_view::npos) time = t.substr(cut + 1);

  std::vector<std::string_view> ymd = split(date, '-');
  if (ymd.size() != 3) return std::nullopt;
  auto year = whole_number(ymd[0]);
  auto month = whole_number(ymd[1]);
  auto day = whole_number(ymd[2]);
  if (!year || !month || !day) return std::nullopt;
  if (*year < 1970 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  // Day 1 adds nothing to the month's start; 2026-02-31 lands on March 3.
  int64_t ms = (days_to_month_start(*year, *month) + *day - 1) * 86'400'000;
  if (!time) return ms;

  std::string_view clock = *time;
  int64_t fraction_ms = 0;
  if (size_t dot = clock.find('.'); dot != std::string_view::npos) {
    std::string_view fraction = clock.substr(dot + 1);
    clock = clock.substr(0, dot);
    if (fraction.empty()) return std::nullopt;
    for (char ch : fraction) {
      if (ch < '0' || ch > '9') return std::nullopt;
    }
    std::string first3(fraction.substr(0, 3));
    // Padding makes ".5" 500 ms; digits after the third are checked but cut off, so ".1239" is 123
    // ms.
    first3.resize(3, '0');
    fraction_ms = *whole_number(first3);
  }
  std::vector<std::string_view> hms = split(clock, ':');
  // Seconds may be left out, but a "T" with nothing after it yields one piece and is refused.
  if (hms.size() != 2 && hms.size() != 3) return std::nullopt;
  auto hours = whole_number(hms[0]);
  auto minutes = whole_number(hms[1]);
  std::optional<int64_t> seconds = hms.size() == 3 ? whole_number(hms[2]) : 0;
  if (!hours || !minutes || !seconds) return std::nullopt;
  if (*hours > 23 || *minutes > 59 || *seconds > 59) return std::nullopt;
  return ms + *hours * 3'600'000 + *minutes * 60'000 + *seconds * 1000 + fraction_ms;
}

}  // namespace qm::services::mcp
