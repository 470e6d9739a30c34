// The packed products against a plain double-precision product: weights over several slabs and
// blocks with short last ones, inputs laid in parts (row groups and input ranges across slab
// bounds) as the encoder's workers lay them, and products over ranges of blocks and of rows.
#include "embed/packed_products.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace qm::embed {
namespace {

TEST(PackedProducts, MatchThePlainProductHoweverTheWorkIsCut) {
  if (!packed_products_supported())
    GTEST_SKIP() << "this processor has neither AVX-512 nor AVX2 with FMA";
  struct Case {
    size_t rows, inputs, outputs, block;
  };
  const Case cases[] = {
      {13, 1000, 100, 48},   // three slabs, the last short; a short last block; a partial group
      {128, 1536, 384, 48},  // the encoder's output layer
      {1, 384, 96, 96},      // one row, whose packed form is the row itself
      {5, 8, 24, 12},        // smaller than the kernel's panels
      {31, 384, 1152, 96},   // a query's rows in tiles of unequal size, the attention's grouping
      {8, 32, 31, 31},       // a short text's attention scores: a panel and a narrower one
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.inputs << " -> " << c.outputs);
    LinearWeights w;
    w.outputs = c.outputs;
    w.inputs = c.inputs;
    w.weight.resize(c.outputs * c.inputs);
    for (float& x : w.weight) x = u(rng);
    std::vector<float> in(c.rows * c.inputs);
    for (float& x : in) x = u(rng);
    const PackedLinear p = pack_linear(w, c.block);

    PanelFloats whole(packed_input_size(c.rows, c.inputs)), parts(whole.size(), -1.0f);
    pack_input(in.data(), c.inputs, c.rows, c.inputs, 0, c.rows, 0, c.inputs, whole.data());
    const std::pair<size_t, size_t> row_parts[] = {{0, std::min<size_t>(4, c.rows)},
                                                   {std::min<size_t>(4, c.rows), c.rows}};
    const size_t cut1 = c.inputs / 5, cut2 = c.inputs * 7 / 10;
    for (auto [r0, r1] : row_parts)
      for (auto [i0, i1] : {std::pair{size_t{0}, cut1}, {cut1, cut2}, {cut2, c.inputs}})
        pack_input(in.data(), c.inputs, c.rows, c.inputs, r0, r1, i0, i1, parts.data());
    EXPECT_EQ(parts, whole);
    if (c.rows == 1) {
      EXPECT_EQ(std::vector<float>(whole.begin(), whole.end()), in);
    }

    std::vector<float> out(c.rows * c.outputs, 0.5f), split(out);
    packed_product(p, whole.data(), c.rows, out.data(), 0, c.outputs);
    for (size_t r = 0; r < c.rows; ++r)
      for (size_t o = 0; o < c.outputs; ++o) {
        double want = 0.5, scale = 0;
        for (size_t i = 0; i < c.inputs; ++i) {
          const double term = double(w.weight[o * c.inputs + i]) * in[r * c.inputs + i];
          want += term;
          scale += std::abs(term);
        }
        ASSERT_NEAR(out[r * c.outputs + o], want, 1e-6 * scale) << r << ", " << o;
      }
    // A column's value does not depend on the range of blocks it was computed in.
    const size_t mid = c.outputs > c.block ? c.block : c.outputs;
    packed_product(p, whole.data(), c.rows, split.data(), mid, c.outputs);
    packed_product(p, whole.data(), c.rows, split.data(), 0, mid);
    EXPECT_EQ(split, out);
    // Nor a row's on the run of rows, each starting a row group, that it was computed in.
    std::vector<float> runs(c.rows * c.outputs, 0.5f);
    const size_t cut = c.rows > kPackedRowGroup ? kPackedRowGroup : c.rows;
    packed_product_rows(p, whole.data(), c.rows, cut, c.rows, runs.data(), 0, c.outputs);
    packed_product_rows(p, whole.data(), c.rows, 0, cut, runs.data(), 0, c.outputs);
    EXPECT_EQ(runs, out);
  }
}

// Attention's two products for one head, whose columns lie among others' (rows `stride` apart):
// the scores against a double-precision product, then the weighted sum of the values written to
// the head's own columns of a wider output, leaving the other columns as they were.
TEST(PackedProducts, AttentionProductsMatchThePlainProducts) {
  if (!packed_products_supported())
    GTEST_SKIP() << "this processor has neither AVX-512 nor AVX2 with FMA";
  struct Case {
    size_t queries, keys, width, stride;
  };
  const Case cases[] = {
      {128, 128, 32, 1152},  // a head of the shipped model
      {1, 77, 32, 1152},     // the last layer's single query
      {9, 9, 4, 24},         // narrower than the kernel's packets
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  AttentionScratch room;  // one room for every case, as a worker keeps it from text to text
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.queries << " x " << c.keys << " x " << c.width);
    std::vector<float> q(c.queries * c.stride), k(c.keys * c.stride), v(c.keys * c.stride);
    for (auto* m : {&q, &k, &v})
      for (float& x : *m) x = u(rng);
    const float scale = 0.25f;
    // The keys and values laid out once, the queries taken in two blocks, as the encoder does.
    pack_keys_values(k.data(), v.data(), c.stride, c.keys, c.width, room);
    const size_t half = c.queries / 2;
    std::vector<float> scores(c.queries * c.keys, 9.0f);
    packed_scores(q.data(), c.stride, half, c.keys, c.width, scale, scores.data(), room);
    packed_scores(q.data() + half * c.stride, c.stride, c.queries - half, c.keys, c.width, scale,
                  scores.data() + half * c.keys, room);
    for (size_t i = 0; i < c.queries; ++i)
      for (size_t j = 0; j < c.keys; ++j) {
        double want = 0;
        for (size_t e = 0; e < c.width; ++e)
          want += double(q[i * c.stride + e]) * k[j * c.stride + e];
        ASSERT_NEAR(scores[i * c.keys + j], scale * want, 1e-5) << i << ", " << j;
      }
    const size_t out_stride = c.width + 3;
    std::vector<float> out(c.queries * out_stride, 7.0f);
    packed_weighted_sum(scores.data(), half, c.keys, c.width, out.data(), out_stride, room);
    packed_weighted_sum(scores.data() + half * c.keys, c.queries - half, c.keys, c.width,
                        out.data() + half * out_stride, out_stride, room);
    for (size_t i = 0; i < c.queries; ++i)
      for (size_t e = 0; e < out_stride; ++e) {
        if (e >= c.width) {
          ASSERT_EQ(out[i * out_stride + e], 7.0f);
          continue;
        }
        double want = 0, bound = 0;
        for (size_t j = 0; j < c.keys; ++j) {
          const double term = double(scores[i * c.keys + j]) * v[j * c.stride + e];
          want += term;
          bound += std::abs(term);
        }
        ASSERT_NEAR(out[i * out_stride + e], want, 1e-6 * bound) << i << ", " << e;
      }
  }
}

}  // namespace
}  // namespace qm::embed
