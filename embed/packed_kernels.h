#pragma once
// The entry points of the unit built for AVX-512 (packed_kernels_avx512.cpp), called only where
// packed_products_supported(). Raw pointers only: that unit must instantiate no template that code
// built for every processor also instantiates, or the linker could keep its AVX-512 copy for all.
#include <cstddef>

namespace qm::embed::kernels {

// The kernel's group of input rows.
size_t row_group();

// Packs `outputs` x `depth` weights (rows `stride` floats apart) into `panels`, 64-byte aligned.
void pack_weight_panels(const float* weight, size_t stride, size_t outputs, size_t depth,
                        float* panels);

// The same for weights stored input by input: output o of input i at weight[i * stride + o].
void pack_transposed_weight_panels(const float* weight, size_t stride, size_t outputs, size_t depth,
                                   float* panels);

// Packs inputs [0, depth) of `rows` input rows (rows `stride` floats apart) into a slab of
// `slab_depth` inputs starting at input `offset`, at `packed` (where the rows' panels begin).
void pack_input_panels(const float* in, size_t stride, size_t depth, size_t rows, size_t slab_depth,
                       size_t offset, float* packed);

// out[r][o] += scale * (sum over the slab's `depth` inputs of W[o] * in[r]), for `outputs`
// outputs and `rows` rows (out's rows `stride` floats apart).
void multiply_panels(const float* panels, const float* packed, size_t outputs, size_t depth,
                     size_t rows, float* out, size_t stride, float scale);

}  // namespace qm::embed::kernels
