#pragma once
// The two OpenBLAS products the encoder calls, from the library opened when it is first needed.
//
// Linked at start, the library's threaded build starts a thread per processor as it loads, each
// spinning for about a tenth of a second before it sleeps: a second of processor time at every
// start of every program that links the encoder, although the encoder sets the library to one
// thread and shares the products out among its own workers, and on processors with the packed
// kernels never calls it for a packed model. Opened here, it costs that only in a process that
// runs the encoder on the library.
#include <cblas.h>

#include <string>

namespace qm::embed {

struct BlasProducts {
  decltype(&cblas_sgemm) sgemm = nullptr;
  decltype(&cblas_sgemv) sgemv = nullptr;
};

struct BlasLibrary {
  BlasProducts products;  // both set exactly when `error` is empty
  std::string error;      // why the library could not be opened
};

// The threaded build (its calls are safe from several threads at once; the serial build shares its
// buffers unlocked), set to one thread. Opened by the first call; every call answers the same.
const BlasLibrary& blas_library();

}  // namespace qm::embed
