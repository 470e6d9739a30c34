/*
 * Turns a CoreError into text for display, command answers and diagnostics, using its kind as the
 * index into one table. VaultTooNew carries two numbers instead of text, so message() and debug()
 * build its wording separately.
 */
#include "base/core_error.h"

#include <cstring>

namespace qm {

namespace {
struct VariantInfo {
  const char* name;
  const char* prefix;
  const char* code;
};
// Rows must stand in the order of CoreErrorKind, because the enumerator's value is the index:
// Conflict is 2 and picks the third row. A new kind needs its row at the matching position.
constexpr VariantInfo kVariants[] = {
    {"NotFound", "not found: ", "not_found"},
    {"Invalid", "invalid input: ", "invalid"},
    {"Conflict", "conflict: ", "conflict"},
    {"AiUnavailable", "AI is not available: ", "ai_unavailable"},
    {"AiNotAllowed", "not allowed: ", "ai_destination_not_allowed"},
    {"Corrupt", "damaged: ", "corrupt"},
    {"VaultTooNew", "", "vault_too_new"},
    {"Db", "database error: ", "database"},
    {"Io", "io error: ", "io"},
    {"Json", "serialization error: ", "serialization"},
};

// The backslash is escaped too, so an escaped quote can't be confused with the closing one. Bytes
// other than these five pass unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}
}  // namespace

CoreError CoreError::io_errno(int err) {
  // With ENOENT, which is 2 on Linux, message() gives "io error: No such file or directory (os
  // error 2)".
  return io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

std::string CoreError::message() const {
  if (kind == CoreErrorKind::VaultTooNew) {
    return "this vault was created by a newer version of Quillmere (it uses database version " +
           std::to_string(found) + "; this app understands up to version " +
           std::to_string(supported) + "). Update the app to open it. Your data has not been changed.";
  }
  return kVariants[static_cast<int>(kind)].prefix + text;
}

const char* CoreError::code() const { return kVariants[static_cast<int>(kind)].code; }

std::string CoreError::debug() const {
  const char* name = kVariants[static_cast<int>(kind)].name;
  if (kind == CoreErrorKind::VaultTooNew) {
    return std::string(name) + " { found: " + std::to_string(found) +
           ", supported: " + std::to_string(supported) + " }";
  }
  return std::string(name) + "(" + quoted(text) + ")";
}

}  // namespace qm
