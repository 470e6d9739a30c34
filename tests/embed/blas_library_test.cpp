// OpenBLAS is opened when the encoder first needs it, never as a program loads: its threaded build
// starts a spinning thread per processor as it loads.
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <cstring>

#include "embed/blas_products.h"

namespace qm::embed {
namespace {

bool openblas_loaded() {
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               return std::strstr(info->dlpi_name, "libopenblas") != nullptr ? 1 : 0;
             },
             nullptr) != 0;
}

// 0 when the library was not loaded before the first use and serves the products after it.
int open_on_first_use() {
  if (openblas_loaded()) return 1;
  const BlasLibrary& library = blas_library();
  if (!library.error.empty() || !openblas_loaded()) return 2;
  const float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  float c[4] = {};
  library.products.sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2, 2, 2, 1.0f, a, 2, b, 2, 0.0f,
                         c, 2);
  return c[0] == 19 && c[1] == 22 && c[2] == 43 && c[3] == 50 ? 0 : 3;
}

TEST(BlasLibraryTest, OpenedOnFirstUseOnly) {
  // A process of its own, in which nothing has run the encoder yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(open_on_first_use()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qm::embed
