// qm-dispatch's reading of an input line and the reply lines it writes for it: whatever the
// line holds, what goes out is one JSON text in valid UTF-8 carrying the line's id, and the
// quick reading of the usual lines agrees with the strict reader's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dispatch_lines.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qm;
  using namespace qm::app;
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  ParsedLine parsed = parse_line(line);
  // The quick reading of the usual lines must hand on what the strict reader makes of them.
  const ParsedLine whole = parse_line_whole(line);
  fuzz::require(parsed.id_json == whole.id_json && parsed.error_line == whole.error_line &&
                    parsed.invocation.has_value() == whole.invocation.has_value(),
                "the quick reading differs from the strict reader's", line);
  if (parsed.invocation) {
    const Invocation& a = *parsed.invocation;
    const Invocation& b = *whole.invocation;
    fuzz::require(a.name == b.name && a.window == b.window && a.raw == b.raw && a.body == b.body &&
                      a.args.has_value() == b.args.has_value() &&
                      (!a.args || json::dump(*a.args) == json::dump(*b.args)),
                  "the quick reading's invocation differs from the strict reader's", line);
  }
  fuzz::require_json(parsed.id_json, "the id is not JSON");
  if (!parsed.invocation) {
    fuzz::require_json(parsed.error_line, "a refusal is not one valid JSON line");
    return 0;
  }
  const Invocation& inv = *parsed.invocation;
  // The answers a command may give, each with texts taken from the line.
  fuzz::require_json(
      reply_line(parsed.id_json, Reply{ReplyKind::Text, "Command " + inv.name + " not found"}),
      "a not-found reply is not one valid JSON line");
  fuzz::require_json(reply_line(parsed.id_json, Reply{ReplyKind::Text, inv.window + inv.body}),
                     "a text reply is not one valid JSON line");
  fuzz::require_json(reply_line(parsed.id_json, Reply{ReplyKind::Bytes, inv.body}),
                     "a bytes reply is not one valid JSON line");
  if (!inv.raw) {
    fuzz::require(inv.args.has_value(), "the arguments are not handed on read", inv.body);
    const std::string args = json::dump(*inv.args);
    fuzz::require_json(args, "the arguments handed on are not JSON");
    fuzz::require_json(reply_line(parsed.id_json, Reply{ReplyKind::Value, args}),
                       "a value reply is not one valid JSON line");
  } else {
    fuzz::require(base64_decode(base64_encode(inv.body)) == inv.body, "base64 does not round-trip",
                  inv.body);
  }
  return 0;
}
