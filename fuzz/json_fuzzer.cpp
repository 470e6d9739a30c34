// The strict reader on any bytes, and the writer on what it read and on the bytes themselves:
// nothing crashes, a value that was read writes back to a text that reads back to the same
// text, every message is UTF-8, and any bytes escape to a JSON string that reads back as their
// lossy UTF-8 form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_checks.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qm;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = json::parse_strict(text);
  if (parsed.ok()) {
    const json::Value copy = *parsed;
    const std::string once = json::dump(copy);
    fuzz::require_utf8(once, "the writer wrote invalid UTF-8");
    auto again = json::parse_strict(once);
    fuzz::require(again.ok(), "the writer's text does not read back", once);
    fuzz::require(json::dump(*again) == once, "the writer's text changes when read back", once);
  } else {
    fuzz::require_utf8(parsed.error().text, "the reader's message is not UTF-8");
  }

  std::string escaped;
  json::append_escaped(escaped, text);
  auto literal = json::parse_strict(escaped);
  fuzz::require(literal.ok() && literal->is_string(), "an escaped text does not read back",
                escaped);
  fuzz::require(literal->get_ref<const std::string&>() == valid_utf8(text),
                "an escaped text reads back as other text", escaped);
  return 0;
}
