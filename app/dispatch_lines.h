#pragma once
// qm-dispatch's line protocol without the program around it: reading one input line into an
// invocation, and writing the reply lines. Every line written is one valid JSON text in valid
// UTF-8, whatever bytes the input held.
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

// A reply line in the parts a writer sends one after the other without joining them, so that
// the answer's text (a list of 500 rows, say) goes out as the command wrote it: `body` is the
// reply's own text for a value or an error object, empty otherwise; `head` holds the rest
// before it and `tail` what ends the line (no line feed).
struct ReplyParts {
  std::string head;
  std::string_view body;
  std::string_view tail;
};
ReplyParts reply_parts(const std::string& id_json, const Reply& r);

// {"id":...,"ok":...} for a reply of the command table: the parts above joined.
std::string reply_line(const std::string& id_json, const Reply& r);

}  // namespace qm::app
