#pragma once
// The small text forms every page of the Markdown export shares: file names made from titles,
// dates, block quotes and list items that keep fenced code blocks intact.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::services {

// Letters and numbers kept (ASCII capitals lower-cased), every run of anything else one "-",
// none at either end, at most 60 characters; "untitled" when nothing is left. The result never
// holds a path separator, a NUL byte or a dot, so it is always a plain file name.
std::string file_slug(std::string_view text);

// "YYYY-MM-DD HH:MM UTC" of the proleptic Gregorian calendar, times before 1970 included.
std::string export_date(int64_t ms);

// Each line prefixed with "> " (a carriage return before a line feed dropped); "" for "".
std::string quote_lines(std::string_view text);

// A list item's text: the body's lines indented by `indent`, with the prefix and the suffix
// moved onto lines of their own when the body opens or closes with a code fence.
std::string thought_line(std::string_view prefix, std::string_view body, std::string_view suffix,
                         std::string_view indent);

// Every line feed replaced by a space.
std::string one_line(std::string_view text);

// "[" and "]" replaced by spaces, so the text can be a link's label.
std::string link_label(std::string_view text);

// A file name as a relative link target: space, "#", "%", "(", ")", "<", ">" and "?" written
// as "%XX".
std::string link_target(std::string_view name);

// The number with at least two digits ("01", "99", "100").
std::string two_digits(int64_t n);

}  // namespace qm::services
