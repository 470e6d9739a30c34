#pragma once
// What must never happen, whatever the user does: a writer misused, a tree invariant broken, a
// table filled wrongly at start-up. QM_CHECK stops the program at once with what broke and
// where, rather than letting it go on with a wrong answer. Anything that input, the disk or
// the vault can cause is a CoreError instead (core/base/core_error.h); user input never
// reaches a QM_CHECK.
namespace qm::detail {
[[noreturn]] void check_failed(const char* what, const char* file, int line);
}  // namespace qm::detail

// `what` says what broke, in words ("json::Writer: a key outside an object").
#define QM_CHECK(condition, what)                                           \
  do {                                                                      \
    if (!(condition)) ::qm::detail::check_failed(what, __FILE__, __LINE__); \
  } while (0)
