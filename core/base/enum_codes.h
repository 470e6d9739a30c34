#pragma once
// The text codes of an enumeration, declared once beside it with QM_ENUM_CODES: what the vault
// stores, what a command reads and what an answer writes are the same list. The codes are found
// by argument-dependent lookup, so an enumeration of any namespace can have them.
//
//   enum class TaskStep : uint8_t { NotStarted = 0, InProgress, Done };
//   QM_ENUM_CODES(TaskStep, "not_started", "in_progress", "done")
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace qm {

// The codes in value order: the enumeration's values must run 0, 1, 2... without gaps.
#define QM_ENUM_CODES(E, ...)                                  \
  struct E##Codes {                                            \
    static constexpr std::string_view name = #E;               \
    static constexpr std::string_view codes[] = {__VA_ARGS__}; \
  };                                                           \
  [[maybe_unused]] constexpr E##Codes enum_codes_of(E) {       \
    return {};                                                 \
  }

// The codes of E: `name` (the enumeration's name) and `codes`.
template <class E>
using EnumCodes = decltype(enum_codes_of(E{}));

// The code of a value.
template <class E>
constexpr std::string_view code_of(E v) {
  return EnumCodes<E>::codes[static_cast<std::size_t>(v)];
}

// The value whose code is exactly `code` (byte for byte, never trimmed), or none.
template <class E>
constexpr std::optional<E> value_of_code(std::string_view code) {
  const auto& codes = EnumCodes<E>::codes;
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    if (codes[i] == code) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace qm
