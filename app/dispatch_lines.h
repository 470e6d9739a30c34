#pragma once
// qm-dispatch's line protocol without the program around it: reading one input line into an
// invocation, and writing the reply lines. Every line written is one valid JSON text in valid
// UTF-8, whatever bytes the input held.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "commands/invocation.h"

namespace qm::app {

std::string base64_encode(std::string_view in);
// None when `in` is not padded base64 text.
std::optional<std::string> base64_decode(std::string_view in);

// One input line read: either an invocation with the JSON text of its id, or the reply line
// that says why it cannot be run.
struct ParsedLine {
  std::string id_json = "null";
  std::optional<Invocation> invocation;
  std::string error_line;  // when there is no invocation
};
ParsedLine parse_line(std::string_view line);
// The same, always by the strict reader over the whole line: the way parse_line takes for the
// lines whose shape it does not know at a glance.
ParsedLine parse_line_whole(std::string_view line);

// A reply line as the pieces that a writer sends one after the other without joining them (no
// line feed), so that the answer's text (a list of 500 rows, say) goes out as the command wrote
// it: the id and the reply's own text are pointed at, not copied. Only a plain text to escape or
// bytes to encode are written, into `scratch`, which the pieces then point into.
using ReplyPieces = std::array<std::string_view, 5>;
ReplyPieces reply_pieces(std::string_view id_json, const Reply& r, std::string& scratch);

// {"id":...,"ok":...} for a reply of the command table: the pieces above joined.
std::string reply_line(std::string_view id_json, const Reply& r);

}  // namespace qm::app
