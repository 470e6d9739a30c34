#pragma once
// What every fuzzer asserts about the texts it gets back; a failed check aborts, which libFuzzer
// reports as a crash with the input that caused it.
#include <string_view>

namespace qm::fuzz {

// Aborts with `what` and the text unless it holds only valid UTF-8.
void require_utf8(std::string_view text, const char* what);
// Aborts unless `text` is exactly one JSON text in valid UTF-8 that the strict reader accepts.
void require_json(std::string_view text, const char* what);
// Aborts with `what` unless `ok`.
void require(bool ok, const char* what, std::string_view text);

}  // namespace qm::fuzz
