#pragma once
// The kernels of the packed products, one set per instruction set: packed_kernels_avx512.cpp on
// Eigen's AVX-512 kernels, packed_kernels_avx2.cpp for AVX2 with FMA. Each set is built with its
// instructions and used only where the processor has them (packed_products.cpp chooses). Raw
// pointers only: those units must instantiate no template that code built for every processor
// also instantiates, or the linker could keep their copy for all.
#include <cstddef>

namespace qm::embed {

struct PackedKernels {
  // The kernel's group of input rows.
  size_t row_group = 0;
  // Whether the kernel reads its input rows as they are, at any distance apart: then an input
  // needs no packing, and multiply_panels takes a slab of it at its first input, rows
  // `in_stride` floats apart. Otherwise the input is packed (pack_input_panels) and `in_stride`
  // is not read.
  bool rows_as_they_are = false;

  // Packs `outputs` x `depth` weights (rows `stride` floats apart) into `panels`, 64-byte aligned,
  // which has room for outputs x depth floats.
  void (*pack_weight_panels)(const float* weight, size_t stride, size_t outputs, size_t depth,
                             float* panels) = nullptr;

  // The same for weights stored input by input: output o of input i at weight[i * stride + o].
  void (*pack_transposed_weight_panels)(const float* weight, size_t stride, size_t outputs,
                                        size_t depth, float* panels) = nullptr;

  // Packs inputs [0, depth) of `rows` input rows (rows `stride` floats apart) into a slab of
  // `slab_depth` inputs starting at input `offset`, at `packed` (where the rows' panels begin).
  // Null where the kernel reads rows as they are.
  void (*pack_input_panels)(const float* in, size_t stride, size_t depth, size_t rows,
                            size_t slab_depth, size_t offset, float* packed) = nullptr;

  // out[r][o] += scale * (sum over the slab's `depth` inputs of W[o] * in[r]), for `outputs`
  // outputs and `rows` rows (out's rows `stride` floats apart).
  void (*multiply_panels)(const float* panels, const float* packed, size_t in_stride,
                          size_t outputs, size_t depth, size_t rows, float* out, size_t stride,
                          float scale) = nullptr;
};

namespace kernels {

// Call only where the processor has AVX-512 F, DQ, VL and BW with FMA.
PackedKernels avx512();
// Call only where the processor has AVX2 and FMA.
PackedKernels avx2();

}  // namespace kernels

}  // namespace qm::embed
