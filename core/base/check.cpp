/*
 * Prints what broke and where to stderr, flushes it, then ends the program through abort.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace qm::detail {

void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "[quillmere] internal error: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qm::detail
