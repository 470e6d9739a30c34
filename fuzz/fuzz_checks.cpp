/*
 * Backs the fuzz targets' assertions: both text checks pass their verdict to require, which prints
 * the start of the text and aborts.
 */
#include "fuzz_checks.h"

#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "json/json.h"

namespace qm::fuzz {

void require(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  // The precision argument must be an int, so the size is capped before the cast.
  std::fprintf(stderr, "fuzz check failed: %s\n  text: %.*s\n", what,
               static_cast<int>(text.size() > 2000 ? 2000 : text.size()), text.data());
  std::abort();
}

void require_utf8(std::string_view text, const char* what) {
  for (size_t i = 0; i < text.size();) {
    Utf8Step step = utf8_step(text, i);
    require(step.valid, what, text);
    i += step.length;
  }
}

void require_json(std::string_view text, const char* what) {
  require_utf8(text, what);
  require(json::parse_strict(text).ok(), what, text);
}

}  // namespace qm::fuzz
