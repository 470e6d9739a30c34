#pragma once
// The error every core service returns. The variants and their order are fixed: the command
// code of each is looked up by its position.
//
// Which kind for what: NotFound for a row or file the caller named that is not there; Invalid
// for input the service refuses (its text is the sentence the user reads); Conflict for a write
// that lost a race with another (an expected revision that moved on); Corrupt for stored data
// that breaks its own rules; Db, Io and Json wrap the failure of SQLite, the operating system
// and the JSON reader with their own text. Callers tell kinds apart with the predicates, never
// by the text. A lookup whose missing row is a normal answer returns an optional instead
// (store::query_opt_row). What must never happen is a QM_CHECK (base/check.h), not an error.
#include <cstdint>
#include <string>

#include "base/result.h"

namespace qm {

enum class CoreErrorKind : uint8_t {
  NotFound = 0,
  Invalid,
  Conflict,
  AiUnavailable,
  AiNotAllowed,
  Corrupt,
  VaultTooNew,
  Db,
  Io,
  Json,
};

struct CoreError {
  CoreErrorKind kind = CoreErrorKind::Db;
  // The service's detail for NotFound..Corrupt; the wrapped error's own text for Db, Io, Json.
  std::string text;
  int64_t found = 0;      // VaultTooNew only
  int64_t supported = 0;  // VaultTooNew only

  static CoreError not_found(std::string t) { return {CoreErrorKind::NotFound, std::move(t)}; }
  static CoreError invalid(std::string t) { return {CoreErrorKind::Invalid, std::move(t)}; }
  static CoreError conflict(std::string t) { return {CoreErrorKind::Conflict, std::move(t)}; }
  static CoreError ai_unavailable(std::string t) {
    return {CoreErrorKind::AiUnavailable, std::move(t)};
  }
  static CoreError ai_not_allowed(std::string t) {
    return {CoreErrorKind::AiNotAllowed, std::move(t)};
  }
  static CoreError corrupt(std::string t) { return {CoreErrorKind::Corrupt, std::move(t)}; }
  static CoreError vault_too_new(int64_t found, int64_t supported) {
    return {CoreErrorKind::VaultTooNew, {}, found, supported};
  }
  static CoreError db(std::string t) { return {CoreErrorKind::Db, std::move(t)}; }
  static CoreError io(std::string t) { return {CoreErrorKind::Io, std::move(t)}; }
  // An operating-system error: its description, " (os error N)".
  static CoreError io_errno(int err);
  static CoreError json(std::string t) { return {CoreErrorKind::Json, std::move(t)}; }

  bool is_not_found() const { return kind == CoreErrorKind::NotFound; }
  bool is_db() const { return kind == CoreErrorKind::Db; }
  bool is_io() const { return kind == CoreErrorKind::Io; }

  // The display text: prefix by variant, then the payload.
  std::string message() const;
  // The stable code a command answers with.
  const char* code() const;
  // Diagnostic form: the variant's name and its payload.
  std::string debug() const;
};

template <class T>
using CoreResult = Result<T, CoreError>;
using CoreStatus = Result<void, CoreError>;

inline Err<CoreError> fail(CoreError e) {
  return Err<CoreError>{std::move(e)};
}

}  // namespace qm
