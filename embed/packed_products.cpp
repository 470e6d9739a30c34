/*
 * Runs matrix products against weights laid out beforehand in the panels of the kernel set that
 * suits the processor. chosen() settles that set on first use and the packing and product
 * functions call through its pointers, so packed_products_supported() has to be true before they
 * are used. For a linear layer, pack_linear() cuts the weights into blocks and slabs, pack_input()
 * lays the input in matching slabs, and the product adds slab after slab into the output.
 * Attention fills an AttentionScratch with pack_keys_values() first, then takes scores and
 * weighted sums from it.
 */
#include "embed/packed_products.h"

#include <algorithm>

#include "embed/packed_kernels.h"

namespace qm::embed {

namespace {

constexpr size_t kAlign = 16;  // floats in 64 bytes

size_t round_up(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

// Inputs in the slab starting at `s`, which must be below `inputs` or the unsigned subtraction
// wraps. Of 1000 inputs, the slabs at 0 and 384 hold 384 and the one at 768 holds 232.
size_t slab_depth(size_t inputs, size_t s) {
  return std::min(kPackedSlab, inputs - s);
}

// The widest kernels the processor has, chosen once; none (all pointers null) where it has
// neither set's instructions.
const PackedKernels& chosen() {
  static const PackedKernels chosen = [] {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("fma"))
      return kernels::avx512();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return kernels::avx2();
#endif
    return PackedKernels{};
  }();
  return chosen;
}

}  // namespace

bool packed_products_supported() {
  // Workers split rows at multiples of kPackedRowGroup, so a set with another group size counts as
  // unsupported.
  static const bool supported =
      chosen().multiply_panels != nullptr && chosen().row_group == kPackedRowGroup;
  return supported;
}

PackedLinear pack_linear(const LinearWeights& w, size_t block) {
  PackedLinear p;
  p.outputs = w.outputs;
  p.inputs = w.inputs;
  p.block = block;
  size_t total = 0;
  for (size_t c = 0; c < w.outputs; c += block)
    for (size_t s = 0; s < w.inputs; s += kPackedSlab) {
      p.offsets.push_back(total);
      // Rounding keeps each slab's panels on a 64-byte boundary: 5 outputs by 3 inputs take 15
      // floats, and the next slab starts at 16.
      total += round_up(std::min(block, w.outputs - c) * slab_depth(w.inputs, s), kAlign);
    }
  p.panels.resize(total);
  size_t i = 0;
  for (size_t c = 0; c < w.outputs; c += block)
    for (size_t s = 0; s < w.inputs; s += kPackedSlab)
      chosen().pack_weight_panels(w.weight.data() + c * w.inputs + s, w.inputs,
                                  std::min(block, w.outputs - c), slab_depth(w.inputs, s),
                                  p.panels.data() + p.offsets[i++]);
  return p;
}

bool packed_input_is_rows() {
  return chosen().rows_as_they_are;
}

void pack_input(const float* in, size_t stride, size_t rows, size_t inputs, size_t r0, size_t r1,
                size_t i0, size_t i1, float* packed) {
  if (r1 <= r0 || i1 <= i0) return;
  if (chosen().rows_as_they_are) {
    for (size_t r = r0; r < r1; ++r)
      std::copy(in + r * stride + i0, in + r * stride + i1, packed + r * inputs + i0);
    return;
  }
  // Starts at the slab that holds i0: for i0 = 500 that is 384, and packing begins 116 inputs into
  // it.
  for (size_t s = i0 / kPackedSlab * kPackedSlab; s < i1; s += kPackedSlab) {
    const size_t depth = slab_depth(inputs, s);
    const size_t a = std::max(s, i0), b = std::min(s + depth, i1);
    // Slabs before this one are full, so they take s * rows floats. With 8 rows of 1000 inputs,
    // row 4 of the slab at 768 starts at 768 * 8 + 4 * 232 = 7072.
    chosen().pack_input_panels(in + r0 * stride + a, stride, b - a, r1 - r0, depth, a - s,
                               packed + s * rows + r0 * depth);
  }
}

void packed_product(const PackedLinear& w, const float* packed, size_t rows, float* out, size_t c0,
                    size_t c1) {
  packed_product_rows(w, packed, rows, 0, rows, out, c0, c1);
}

void packed_product_rows(const PackedLinear& w, const float* packed, size_t rows, size_t r0,
                         size_t r1, float* out, size_t c0, size_t c1) {
  if (r1 <= r0) return;
  const size_t slabs = (w.inputs + kPackedSlab - 1) / kPackedSlab;
  for (size_t c = c0; c < c1; c += w.block) {
    // Index in `offsets` of the block's first slab: with blocks of 64 and 3 slabs each, column 128
    // gives 6.
    const size_t first = c / w.block * slabs;
    for (size_t s = 0; s < slabs; ++s) {
      // Rows as they are: the slab is the rows' inputs from its first one on. Packed: a slab
      // holds all rows' inputs of the slab, row r0's r0 slab depths in.
      const size_t depth = slab_depth(w.inputs, s * kPackedSlab);
      const float* slab = chosen().rows_as_they_are ? packed + r0 * w.inputs + s * kPackedSlab
                                                    : packed + s * kPackedSlab * rows + r0 * depth;
      // Adds to `out`, so the caller sets its starting values. The block is computed to its end
      // whatever c1 is, hence the rule on c1.
      chosen().multiply_panels(w.panels.data() + w.offsets[first + s], slab, w.inputs,
                               std::min(w.block, w.outputs - c), depth, r1 - r0,
                               out + r0 * w.outputs + c, w.outputs, 1.0f);
    }
  }
}

namespace {

// Only grows, so a worker's later, smaller heads reuse the memory; old values stay until
// overwritten.
void reserve(PanelFloats& room, size_t floats) {
  if (room.size() < floats) room.resize(floats);
}

}  // namespace

void pack_keys_values(const float* k, const float* v, size_t stride, size_t keys, size_t width,
                      AttentionScratch& room) {
  reserve(room.keys, keys * width);
  reserve(room.values, keys * width);
  chosen().pack_weight_panels(k, stride, keys, width, room.keys.data());
  // Here the keys are the inputs summed over and the columns are the outputs, so V is read input
  // by input.
  chosen().pack_transposed_weight_panels(v, stride, width, keys, room.values.data());
}

void packed_scores(const float* q, size_t stride, size_t queries, size_t keys, size_t width,
                   float scale, float* scores, AttentionScratch& room) {
  const float* packed = q;
  if (!chosen().rows_as_they_are) {
    reserve(room.queries, queries * width);
    chosen().pack_input_panels(q, stride, width, queries, width, 0, room.queries.data());
    packed = room.queries.data();
  }
  // The kernel adds to its output, so old scores must be cleared first.
  std::fill(scores, scores + queries * keys, 0.0f);
  chosen().multiply_panels(room.keys.data(), packed, stride, keys, width, queries, scores, keys,
                           scale);
}

void packed_weighted_sum(const float* p, size_t queries, size_t keys, size_t width, float* out,
                         size_t out_stride, AttentionScratch& room) {
  const float* weights = p;
  if (!chosen().rows_as_they_are) {
    reserve(room.weights, queries * keys);
    chosen().pack_input_panels(p, keys, keys, queries, keys, 0, room.weights.data());
    weights = room.weights.data();
  }
  // Clears just `width` floats per row, leaving whatever lies between the rows untouched.
  for (size_t r = 0; r < queries; ++r)
    std::fill(out + r * out_stride, out + r * out_stride + width, 0.0f);
  chosen().multiply_panels(room.values.data(), weights, keys, width, keys, queries, out, out_stride,
                           1.0f);
}

}  // namespace qm::embed
