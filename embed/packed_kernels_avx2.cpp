// Built with AVX2 and FMA code generation (see CMakeLists.txt), for processors without AVX-512.
// Intrinsics only and templates of its own, so nothing compiled here is shared with other units.
//
// Layouts. Weights: panels of kPanel outputs, the last one narrower, each panel input by input
// (the panel of outputs [o0, o0 + w) holds W[o0 + j][k] at o0 * depth + k * w + j), so that the
// kernel reads a panel front to back. Input: the rows as they are, any distance apart, so that
// nothing is packed; the slab's inputs of each row are read straight from it.
//
// Every output is summed over the slab's inputs in order, one fused multiply-add per input, and
// added to `out` once: its value depends neither on the rows beside it nor on the range of
// outputs or rows a call covers.
#include <immintrin.h>

#include "embed/packed_kernels.h"

namespace qm::embed {

namespace {

constexpr size_t kPanel = 16;    // outputs per panel: two vectors of eight
constexpr size_t kTileRows = 6;  // rows per tile: 12 accumulators, 2 weights, 1 broadcast
// Rows per pass over a block's panels: the pass's input rows (at most 96 x 384 floats) stay in
// the second-level cache while every panel runs over them.
constexpr size_t kPassRows = 96;
// How many input steps ahead a full panel's weights are fetched.
constexpr size_t kPrefetchSteps = 16;

inline size_t least(size_t a, size_t b) {
  return a < b ? a : b;
}

// Lanes [0, count) of a vector of eight, for count in [0, 8].
inline __m256i lanes(size_t count) {
  const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), index);
}

// out[r][0, width) += scale * (in[r] . panel's output j) for R rows, `width` <= kPanel outputs;
// Full when width is kPanel. The accumulators are named one by one: in an array the compiler
// keeps them in memory across the loop.
template <size_t R, bool Full>
inline void tile(const float* panel, size_t width, const float* in, size_t in_stride, size_t depth,
                 float* out, size_t out_stride, float scale) {
  __m256 l0 = _mm256_setzero_ps(), h0 = l0, l1 = l0, h1 = l0, l2 = l0, h2 = l0, l3 = l0, h3 = l0,
         l4 = l0, h4 = l0, l5 = l0, h5 = l0;
  const __m256i mask_lo = lanes(least(width, 8)), mask_hi = lanes(width > 8 ? width - 8 : 0);
  // Unrolled: one input's step is 8 loads and 12 multiply-adds, too few to hide the loop's own
  // instructions.
#pragma GCC unroll 4
  for (size_t k = 0; k < depth; ++k) {
    const float* w = panel + k * width;
    // A full panel's input step is one cache line of weights; at a few rows the product waits on
    // memory for them, faster when asked for well ahead (past the panel's end it is harmless).
    if (Full) _mm_prefetch(reinterpret_cast<const char*>(w + kPrefetchSteps * kPanel), _MM_HINT_T0);
    const __m256 w_lo = Full ? _mm256_loadu_ps(w) : _mm256_maskload_ps(w, mask_lo);
    const __m256 w_hi = Full ? _mm256_loadu_ps(w + 8) : _mm256_maskload_ps(w + 8, mask_hi);
    const float* x = in + k;
#define QM_ROW(r)                                            \
  if constexpr (R > r) {                                     \
    const __m256 b = _mm256_broadcast_ss(x + r * in_stride); \
    l##r = _mm256_fmadd_ps(b, w_lo, l##r);                   \
    h##r = _mm256_fmadd_ps(b, w_hi, h##r);                   \
  }
    QM_ROW(0) QM_ROW(1) QM_ROW(2) QM_ROW(3) QM_ROW(4) QM_ROW(5)
#undef QM_ROW
  }
  const __m256 s = _mm256_set1_ps(scale);
  auto put = [&](float* o, __m256 lo, __m256 hi) {
    if (Full) {
      _mm256_storeu_ps(o, _mm256_fmadd_ps(s, lo, _mm256_loadu_ps(o)));
      _mm256_storeu_ps(o + 8, _mm256_fmadd_ps(s, hi, _mm256_loadu_ps(o + 8)));
    } else {
      _mm256_maskstore_ps(o, mask_lo, _mm256_fmadd_ps(s, lo, _mm256_maskload_ps(o, mask_lo)));
      _mm256_maskstore_ps(o + 8, mask_hi,
                          _mm256_fmadd_ps(s, hi, _mm256_maskload_ps(o + 8, mask_hi)));
    }
  };
  put(out, l0, h0);
  if constexpr (R > 1) put(out + out_stride, l1, h1);
  if constexpr (R > 2) put(out + 2 * out_stride, l2, h2);
  if constexpr (R > 3) put(out + 3 * out_stride, l3, h3);
  if constexpr (R > 4) put(out + 4 * out_stride, l4, h4);
  if constexpr (R > 5) put(out + 5 * out_stride, l5, h5);
}

template <bool Full>
void tile_rows(size_t rows, const float* panel, size_t width, const float* in, size_t in_stride,
               size_t depth, float* out, size_t out_stride, float scale) {
  switch (rows) {
    case 1:
      return tile<1, Full>(panel, width, in, in_stride, depth, out, out_stride, scale);
    case 2:
      return tile<2, Full>(panel, width, in, in_stride, depth, out, out_stride, scale);
    case 3:
      return tile<3, Full>(panel, width, in, in_stride, depth, out, out_stride, scale);
    case 4:
      return tile<4, Full>(panel, width, in, in_stride, depth, out, out_stride, scale);
    case 5:
      return tile<5, Full>(panel, width, in, in_stride, depth, out, out_stride, scale);
    default:
      return tile<6, Full>(panel, width, in, in_stride, depth, out, out_stride, scale);
  }
}

// Any row may start a part of the packed input; groups of four serve the encoder's workers.
constexpr size_t kRowGroup = 4;

// Weight W[o][k] at weight[o * output_step + k * input_step].
void pack_panels(const float* weight, size_t output_step, size_t input_step, size_t outputs,
                 size_t depth, float* panels) {
  for (size_t o0 = 0; o0 < outputs; o0 += kPanel) {
    const size_t width = least(kPanel, outputs - o0);
    float* p = panels + o0 * depth;
    for (size_t k = 0; k < depth; ++k)
      for (size_t j = 0; j < width; ++j)
        p[k * width + j] = weight[(o0 + j) * output_step + k * input_step];
  }
}

void pack_weight_panels(const float* weight, size_t stride, size_t outputs, size_t depth,
                        float* panels) {
  pack_panels(weight, stride, 1, outputs, depth, panels);
}

void pack_transposed_weight_panels(const float* weight, size_t stride, size_t outputs, size_t depth,
                                   float* panels) {
  pack_panels(weight, 1, stride, outputs, depth, panels);
}

void multiply_panels(const float* panels, const float* packed, size_t in_stride, size_t outputs,
                     size_t depth, size_t rows, float* out, size_t stride, float scale) {
  for (size_t r0 = 0; r0 < rows; r0 += kPassRows) {
    const size_t pass = least(kPassRows, rows - r0);
    // The pass's rows in tiles as even as possible (8 rows as 4 + 4, not 6 + 2): a tile of few
    // rows has too few accumulators to hide the multiply-add's latency.
    const size_t tiles = (pass + kTileRows - 1) / kTileRows, base = pass / tiles,
                 extra = pass % tiles;
    for (size_t o0 = 0; o0 < outputs; o0 += kPanel) {
      const size_t width = least(kPanel, outputs - o0);
      const float* panel = panels + o0 * depth;
      for (size_t i = 0, r = r0; i < tiles; ++i) {
        const size_t count = base + (i < extra ? 1 : 0);
        const float* in = packed + r * in_stride;
        float* o = out + r * stride + o0;
        if (width == kPanel)
          tile_rows<true>(count, panel, width, in, in_stride, depth, o, stride, scale);
        else
          tile_rows<false>(count, panel, width, in, in_stride, depth, o, stride, scale);
        r += count;
      }
    }
  }
}

}  // namespace

PackedKernels kernels::avx2() {
  return {.row_group = kRowGroup,
          .rows_as_they_are = true,
          .pack_weight_panels = pack_weight_panels,
          .pack_transposed_weight_panels = pack_transposed_weight_panels,
          .multiply_panels = multiply_panels};
}

}  // namespace qm::embed
