#include "embed/blas_products.h"

#include <dlfcn.h>

namespace qm::embed {

namespace {

BlasLibrary open_library() {
  BlasLibrary out;
  // Never closed: the library keeps threads and exit handlers of its own.
  void* library = ::dlopen(QM_OPENBLAS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    out.error = why ? why : "the matrix library " QM_OPENBLAS_LIBRARY " cannot be opened";
    return out;
  }
  auto set_threads = reinterpret_cast<void (*)(int)>(::dlsym(library, "openblas_set_num_threads"));
  auto sgemm = reinterpret_cast<decltype(&cblas_sgemm)>(::dlsym(library, "cblas_sgemm"));
  auto sgemv = reinterpret_cast<decltype(&cblas_sgemv)>(::dlsym(library, "cblas_sgemv"));
  if (set_threads == nullptr || sgemm == nullptr || sgemv == nullptr) {
    out.error = "the matrix library " QM_OPENBLAS_LIBRARY " lacks the products it should have";
    return out;
  }
  // The encoder's workers share out the products; the library's own threads would oversubscribe.
  set_threads(1);
  out.products = {sgemm, sgemv};
  return out;
}

}  // namespace

const BlasLibrary& blas_library() {
  static const BlasLibrary library = open_library();
  return library;
}

}  // namespace qm::embed
