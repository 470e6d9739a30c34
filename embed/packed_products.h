#pragma once
// Matrix products whose weights are laid out once, at load, in the panels of the processor's
// kernels (Eigen's for AVX-512, our own for AVX2 with FMA: packed_kernels.h), so that each product
// packs at most its input (Eigen's kernels need it packed; ours read the rows as they are). The
// library's own product packs the weights again on every call, which at
// sentence lengths is a large share of the time. Attention's small products run on the same
// kernels. Only where the processor has one of those sets (packed_products_supported); elsewhere
// the encoder uses OpenBLAS.
#include <cstddef>
#include <new>
#include <vector>

#include "embed/safetensors.h"

namespace qm::embed {

// The kernels load and store whole panels at 64-byte boundaries.
template <typename T>
struct PanelAllocator {
  using value_type = T;
  PanelAllocator() = default;
  template <typename U>
  PanelAllocator(const PanelAllocator<U>&) {}
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64}));
  }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{64}); }
  template <typename U>
  bool operator==(const PanelAllocator<U>&) const {
    return true;
  }
};
using PanelFloats = std::vector<float, PanelAllocator<float>>;

// A linear layer's weights in the kernel's panels: blocks of `block` outputs (the unit in which
// workers share a product out), each cut along the inputs into slabs of kPackedSlab.
struct PackedLinear {
  size_t outputs = 0, inputs = 0, block = 0;
  std::vector<size_t> offsets;  // where each block's slabs start in `panels`, block by block
  PanelFloats panels;
  bool empty() const { return panels.empty(); }
};

// Inputs a packed product takes per pass over its output: one slab's panels stay in cache.
inline constexpr size_t kPackedSlab = 384;
// A packed input holds its rows in groups of this many; a worker that packs rows starts at a
// multiple of it.
inline constexpr size_t kPackedRowGroup = 4;

// True when the processor has AVX-512 F, DQ, VL and BW with FMA, or AVX2 with FMA, and the system
// saves their registers (the checks look at both).
bool packed_products_supported();

// The layer's weights in blocks of `block` outputs. Call only where packed_products_supported().
PackedLinear pack_linear(const LinearWeights& w, size_t block);

// Floats of a packed input of `rows` rows of `inputs`.
inline size_t packed_input_size(size_t rows, size_t inputs) {
  return rows * inputs;
}

// True when the kernels read input rows as they are: a packed input of `inputs` inputs is then
// its rows one after another, and the encoder's own rows serve without being laid out.
bool packed_input_is_rows();

// Lays rows [r0, r1) and inputs [i0, i1) of `in` (rows `stride` floats apart) into `packed`, the
// input of a product over `rows` rows of `inputs`. r0 is a multiple of kPackedRowGroup. Parts
// that do not overlap can be laid by different workers at once. A single row needs no packing:
// its packed form is the row itself.
void pack_input(const float* in, size_t stride, size_t rows, size_t inputs, size_t r0, size_t r1,
                size_t i0, size_t i1, float* packed);

// out[:, c0:c1] += in * W[c0:c1]^T over `rows` rows of `out` (rows w.outputs floats apart), from
// the packed input. c0 and c1 are multiples of w.block, or c1 is w.outputs. A column's value does
// not depend on the range it was computed in.
void packed_product(const PackedLinear& w, const float* packed, size_t rows, float* out, size_t c0,
                    size_t c1);
// The same over rows [r0, r1) of the input and of `out` alone, r0 a multiple of kPackedRowGroup:
// a row's value does not depend on the range either.
void packed_product_rows(const PackedLinear& w, const float* packed, size_t rows, size_t r0,
                         size_t r1, float* out, size_t c0, size_t c1);

// One worker's room for a head's attention on the packed kernels, grown as needed.
struct AttentionScratch {
  PanelFloats keys, values, queries, weights;
};

// Lays one head's keys and values (`keys` rows of `width` columns, rows `stride` floats apart)
// into `room` once, for any number of blocks of its queries below. Call only where
// packed_products_supported().
void pack_keys_values(const float* k, const float* v, size_t stride, size_t keys, size_t width,
                      AttentionScratch& room);

// scores (queries x keys, rows `keys` apart) = scale * Q K^T over the `width` columns of q (rows
// `stride` floats apart) and the keys laid into `room`. A score's value does not depend on the
// block of queries it was computed in.
void packed_scores(const float* q, size_t stride, size_t queries, size_t keys, size_t width,
                   float scale, float* scores, AttentionScratch& room);

// out (queries x width, rows `out_stride` apart) = P V, for the weights P (queries x keys, rows
// `keys` apart) and the values laid into `room`.
void packed_weighted_sum(const float* p, size_t queries, size_t keys, size_t width, float* out,
                         size_t out_stride, AttentionScratch& room);

}  // namespace qm::embed
