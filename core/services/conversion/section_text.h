#pragma once
// Reading the sections of a notebook written in Markdown: their headings, their trimmed text,
// and the figures they state (which the validator looks for in the notes a section cites).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::services {

// The lines from the first to the last that is not blank, joined with line feeds; the empty text
// when every line is blank.
std::string trim_blank_lines(std::span<const std::string_view> lines);

// The text of a heading of exactly `level` "#" characters and a space, trimmed and without the
// closing "#" run; none for any other line ("### x" is no heading of level 2).
std::optional<std::string> heading_text(std::string_view line, int level);

// The distinct figures of the text in order: runs of digits with . , : / - % inside, ending
// characters other than % taken off. Left out: list numbers ("1." or "2)" opening a line), runs
// glued to a letter or digit before them ("v2", "H2O"), and single digits with no sign ("7").
std::vector<std::string> figures_in(std::string_view text);

}  // namespace qm::services
