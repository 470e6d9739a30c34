#pragma once
// The small text forms every page of the Markdown export shares: file names made from titles,
// dates, block quotes and list items that keep fenced code blocks intact.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::services {

// The longest name a folder entry may have on the file systems the export writes to, in bytes.
inline constexpr size_t kFileNameBytes = 255;
// The most a slug may take of a name: 60 characters of any script below U+10000 fit, and so do
// the page name's "-" + six id characters + "-" + a counter of up to 19 digits + ".md" and the
// room of an atomic write's temporary suffix (kTemporarySuffixBytes), should a page ever be
// written through one: 180 + 27 + 3 + 36 <= 255.
inline constexpr size_t kSlugBytes = 180;

// Letters and numbers kept (ASCII capitals lower-cased), every run of anything else one "-",
// none at either end, at most 60 characters and at most `max_bytes` bytes, cut between
// characters; "untitled" when nothing is left. The result never holds a path separator, a NUL
// byte or a dot, so it is always a plain file name.
std::string file_slug(std::string_view text, size_t max_bytes = kSlugBytes);

// The longest prefix of `text` of at most `max_bytes` bytes that ends between two characters.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Every control character (U+0000 to U+001F, U+007F, U+0080 to U+009F) replaced by a space, the
// rest byte for byte: a title stays on its line of Markdown and sends no escape sequence to a
// terminal that shows the file.
std::string plain_text(std::string_view text);

// "YYYY-MM-DD HH:MM UTC" of the proleptic Gregorian calendar, times before 1970 included.
std::string export_date(int64_t ms);

// Each line prefixed with "> " (a carriage return before a line feed dropped); "" for "".
std::string quote_lines(std::string_view text);

// A list item's text: the body's lines indented by `indent`, with the prefix and the suffix
// moved onto lines of their own when the body opens or closes with a code fence.
std::string thought_line(std::string_view prefix, std::string_view body, std::string_view suffix,
                         std::string_view indent);
// The same list item appended to `out`.
void append_thought_line(std::string& out, std::string_view prefix, std::string_view body,
                         std::string_view suffix, std::string_view indent);

// Every line feed replaced by a space.
std::string one_line(std::string_view text);
// The same appended to `out`.
void append_one_line(std::string& out, std::string_view text);

// "[" and "]" and control characters replaced by spaces, so the text can be a link's label.
std::string link_label(std::string_view text);

// A file name as a relative link target that opens that very file: every byte but ASCII letters,
// digits and "-._~!$'*+,;=@" written as "%XX" (a space as "%20", "é" as "%C3%A9").
std::string link_target(std::string_view name);

// The number with at least two digits ("01", "99", "100").
std::string two_digits(int64_t n);

}  // namespace qm::services
