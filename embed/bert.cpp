#include "embed/bert.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "embed/blas_products.h"
#include "embed/worker_team.h"

namespace qm::embed {

namespace {

constexpr float kLayerNormEps = 1e-12f;
constexpr float kNormEps = 1e-12f;

// The row loops below are compiled once per vector width (see RowLoops); their helpers are
// inlined into each version so that they take its instructions.
#define QM_INLINE [[gnu::always_inline]] inline

// Sum of x[0, n) in eight interleaved partial sums added pairwise at the end: a fixed order (so
// the result does not depend on the caller) that the compiler keeps in vector registers, where a
// single running sum would be a chain of dependent additions.
QM_INLINE float sum8(const float* x, size_t n) {
  float acc[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; ++k) acc[k] += x[i + k];
  for (size_t k = 0; i < n; ++i, ++k) acc[k] += x[i];
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// The sum of (x[i] - mean)^2 in the same order as sum8.
QM_INLINE float squares8(const float* x, size_t n, float mean) {
  float acc[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t k = 0; k < 8; ++k) {
      const float d = x[i + k] - mean;
      acc[k] += d * d;
    }
  for (size_t k = 0; i < n; ++i, ++k) {
    const float d = x[i] - mean;
    acc[k] += d * d;
  }
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// The largest of x[0, n). In a vector of the compiler's: a loop over eight separate maxima is left
// scalar by its vectoriser.
QM_INLINE float max8(const float* x, size_t n) {
  using Eight = float __attribute__((vector_size(32)));
  Eight acc = {-INFINITY, -INFINITY, -INFINITY, -INFINITY,
               -INFINITY, -INFINITY, -INFINITY, -INFINITY};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Eight v;
    std::memcpy(&v, x + i, sizeof v);
    acc = acc < v ? v : acc;
  }
  for (size_t k = 0; i < n; ++i, ++k) acc[k] = acc[k] < x[i] ? x[i] : acc[k];
  float best = acc[0];
  for (size_t k = 1; k < 8; ++k) best = best < acc[k] ? acc[k] : best;
  return best;
}

// exp(x) in single precision for x <= 0 (softmax inputs after the row maximum is taken off):
// x = k ln2 + r with |r| <= ln2/2, e^r by its degree-6 Taylor polynomial, then 2^k put into the
// exponent; relative error about 1e-7. k is rounded to nearest by adding and taking off 1.5 * 2^23
// (|x log2 e| < 2^22), which, unlike nearbyint, the compiler turns into vector instructions.
QM_INLINE float exp_nonpositive(float x) {
  constexpr float kRound = 12582912.0f;
  x = x < -87.0f ? -87.0f : x;
  const float k = (x * 1.44269504088896341f + kRound) - kRound;
  const float r = x - k * 0.693145751953125f - k * 1.42860682030941723e-6f;
  float p = 1.0f / 720;
  p = p * r + 1.0f / 120;
  p = p * r + 1.0f / 24;
  p = p * r + 1.0f / 6;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  const int32_t bits = (static_cast<int32_t>(k) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, 4);
  return p * scale;
}

// The softmax of a row without its last division: each value becomes exp(value - the row's
// largest), and the sum of those is returned for the caller to divide by.
QM_INLINE float exp_row_body(float* row, size_t n) {
  const float best = max8(row, n);
  for (size_t j = 0; j < n; ++j) row[j] = exp_nonpositive(row[j] - best);
  return sum8(row, n);
}

QM_INLINE void softmax_row_body(float* row, size_t n) {
  const float inv = 1.0f / exp_row_body(row, n);
  for (size_t j = 0; j < n; ++j) row[j] *= inv;
}

// erf(x) in single precision by a rational approximation on [-4, 4] (erf is +-1 in float
// beyond), error within a few ulp.
QM_INLINE float erf_single(float x) {
  x = x < -4.0f ? -4.0f : (x > 4.0f ? 4.0f : x);
  const float x2 = x * x;
  float p = -2.72614225801306e-10f;
  p = p * x2 + 2.77068142495902e-08f;
  p = p * x2 + -2.10102402082508e-06f;
  p = p * x2 + -5.69250639462346e-05f;
  p = p * x2 + -7.34990630326855e-04f;
  p = p * x2 + -2.95459980854025e-03f;
  p = p * x2 + -1.60960333262415e-02f;
  p = p * x;
  float q = -1.45660718464996e-05f;
  q = q * x2 + -2.13374055278905e-04f;
  q = q * x2 + -1.68282697438203e-03f;
  q = q * x2 + -7.37332916720468e-03f;
  q = q * x2 + -1.42647390514189e-02f;
  return p / q;
}

QM_INLINE void gelu_body(float* x, size_t n) {
  for (size_t i = 0; i < n; ++i)
    x[i] = x[i] * 0.5f * (1.0f + erf_single(x[i] * 0.70710678118654752f));
}

// On OpenBLAS, matrix products of fewer rows are one item, left whole: splitting them costs more
// than it saves. Packed products are split at every length: at a few rows they are bound by
// reading the weights, which several workers read faster than one.
constexpr size_t kParallelRows = 32;
// The blocks of output columns a split product is cut into.
constexpr size_t kColumnBlocks = 8;

// Queries whose scores against every key a worker keeps at once: about 128 KB, which stay in
// the second-level cache from their product through the softmax to the weighted sum (a head's
// whole table at 512 tokens is a megabyte).
constexpr size_t kScoreFloats = 32768;
constexpr size_t kQueryBlockMax = 512;
size_t query_block(size_t keys) {
  return std::clamp<size_t>(kScoreFloats / keys, 16, kQueryBlockMax);
}

// From this many rows, on packed weights, everything between one layer's attention and the next's
// is done in runs of rows, each run by one worker from the attention output to the next query,
// key and value product: two phases a layer instead of four, and there are rows enough that the
// runs, each reading all of a layer's weights, still read them mostly from the cache. A team of
// one has no one to wait for between phases, so it keeps the products in blocks of columns, which
// read each weight once; a row's values are the same either way.
constexpr size_t kRowRunsFrom = 64;
// Rows a run: enough runs to even out the workers, whole groups of the packed input's rows. Each
// run reads all of a layer's weights, so the longest inputs take longer runs: eight at 512 rows.
size_t row_run(size_t rows) {
  return rows >= 512 ? 64 : rows >= 256 ? 32 : 16;
}
static_assert(16 % kPackedRowGroup == 0);

// The width of those blocks: also the unit in which packed weights are laid out.
size_t column_block(size_t outputs) {
  return (outputs / kColumnBlocks + 15) / 16 * 16;
}

QM_INLINE void layer_norm_rows_body(float* x, size_t width, const LayerNormWeights& w, size_t r0,
                                    size_t r1) {
  const float* g = w.weight.data();
  const float* b = w.bias.data();
  const float count = static_cast<float>(width);
  for (size_t r = r0; r < r1; ++r) {
    float* row = x + r * width;
    const float mean = sum8(row, width) / count;
    const float var = squares8(row, width, mean) / count;
    const float inv = 1.0f / std::sqrt(var + kLayerNormEps);
    for (size_t i = 0; i < width; ++i) row[i] = inv * (row[i] - mean) * g[i] + b[i];
  }
}

// The row loops in a version per vector width, the widest the processor has chosen once. Ifunc
// resolvers (target_clones) would run before a sanitizer's runtime is ready. Contraction into
// fused multiply-adds is off for this library, so every version rounds alike.
struct RowLoops {
  void (*softmax_row)(float* row, size_t n);
  float (*exp_row)(float* row, size_t n);
  void (*gelu)(float* x, size_t n);
  void (*layer_norm_rows)(float* x, size_t width, const LayerNormWeights& w, size_t r0, size_t r1);
};

#define QM_ROW_LOOPS(suffix, attribute)                                                        \
  attribute void softmax_row_##suffix(float* row, size_t n) {                                  \
    softmax_row_body(row, n);                                                                  \
  }                                                                                            \
  attribute float exp_row_##suffix(float* row, size_t n) {                                     \
    return exp_row_body(row, n);                                                               \
  }                                                                                            \
  attribute void gelu_##suffix(float* x, size_t n) {                                           \
    gelu_body(x, n);                                                                           \
  }                                                                                            \
  attribute void layer_norm_rows_##suffix(float* x, size_t width, const LayerNormWeights& w,   \
                                          size_t r0, size_t r1) {                              \
    layer_norm_rows_body(x, width, w, r0, r1);                                                 \
  }                                                                                            \
  constexpr RowLoops kRowLoops_##suffix{softmax_row_##suffix, exp_row_##suffix, gelu_##suffix, \
                                        layer_norm_rows_##suffix};

QM_ROW_LOOPS(base, )
#if defined(__x86_64__) && defined(__GNUC__)
QM_ROW_LOOPS(avx2, __attribute__((target("avx2"))))
QM_ROW_LOOPS(avx512, __attribute__((target("avx512f"))))
#endif

const RowLoops& row_loops() {
  static const RowLoops loops = [] {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return kRowLoops_avx512;
    if (__builtin_cpu_supports("avx2")) return kRowLoops_avx2;
#endif
    return kRowLoops_base;
  }();
  return loops;
}

void softmax_row(float* row, size_t n) {
  row_loops().softmax_row(row, n);
}
float exp_row(float* row, size_t n) {
  return row_loops().exp_row(row, n);
}
void gelu(float* x, size_t n) {
  row_loops().gelu(x, n);
}
void layer_norm_rows(float* x, size_t width, const LayerNormWeights& w, size_t r0, size_t r1) {
  row_loops().layer_norm_rows(x, width, w, r0, r1);
}

// Reached only for weights left unpacked, which read_bert_model refuses to load without the library
// where the processor has no packed kernels.
const BlasProducts& blas() {
  const BlasLibrary& library = blas_library();
  if (!library.error.empty()) {
    std::fprintf(stderr, "quillmere: %s\n", library.error.c_str());
    std::abort();
  }
  return library.products;
}

// Rows [first, second) of a product.
using RowRange = std::pair<size_t, size_t>;

// out[r0:r1, c0:c1] = bias (+ residual) + in * W[c0:c1]^T, for an n x inputs input and n x outputs
// output and residual. With packed weights `in` is the packed input; else the rows are all n.
void linear_part(const float* in, size_t n, RowRange rows, const LinearWeights& w,
                 const PackedLinear& packed, const float* residual, float* out, size_t c0,
                 size_t c1) {
  if (c1 <= c0) return;
  const float* bias = w.bias.data();
  for (size_t r = rows.first; r < rows.second; ++r) {
    float* o = out + r * w.outputs;
    if (residual) {
      const float* res = residual + r * w.outputs;
      for (size_t c = c0; c < c1; ++c) o[c] = bias[c] + res[c];
    } else {
      std::copy(bias + c0, bias + c1, o + c0);
    }
  }
  if (!packed.empty()) {
    packed_product_rows(packed, in, n, rows.first, rows.second, out, c0, c1);
    return;
  }
  const int cols = static_cast<int>(c1 - c0), inputs = static_cast<int>(w.inputs);
  const float* weight = w.weight.data() + c0 * w.inputs;
  // One row: the library's matrix product would copy all the weights into its blocks for a
  // single use, where the matrix-vector product reads them once.
  if (n == 1) {
    blas().sgemv(CblasRowMajor, CblasNoTrans, cols, inputs, 1.0f, weight, inputs, in, 1, 1.0f,
                 out + c0, 1);
    return;
  }
  blas().sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n), cols, inputs, 1.0f, in,
               inputs, weight, inputs, 1.0f, out + c0, static_cast<int>(w.outputs));
}

// What a phase of an encoding does; see Encoding::plan.
enum class Step : uint8_t {
  kEmbedRows,        // runs of rows: embedding, then the first layer's query, key and value
  kHeads,            // heads: (the head's query, key and value, then) its attention
  kRows,             // runs of rows: the rest of the layer, then the next query, key and value
  kAttentionOutput,  // blocks of the product's output columns, over the phase's rows
  kIntermediate,
  kOutput,
};

struct PhasePlan {
  Step step;
  size_t layer;
  size_t items;
  // The rows the phase computes: all, or in the last layer past its keys and values row 0
  // alone, which is its own packed input.
  size_t rows;
};

// One encoding, run by every worker of a team. Its buffers are its own, so the model can serve
// several callers at once. A phase's items each write their own rows or columns, and each output
// value is computed by the same operations whichever worker takes its item, so the result does not
// depend on the number of workers.
class Encoding {
 public:
  Encoding(const BertModel& m, std::span<const int32_t> ids, WorkerTeam& team)
      : m_(m),
        ids_(ids.first(std::min(ids.size(), m.config.max_positions))),
        n_(ids_.size()),
        team_(team),
        packed_(!m.layers.empty() && !m.layers[0].packed_query_key_value.empty()),
        by_rows_(packed_ && n_ >= kRowRunsFrom && team.size() > 1),
        laid_out_(packed_ && !packed_input_is_rows()),
        run_(row_run(n_)) {
    const BertConfig& c = m.config;
    const size_t workers = team.size();
    h_.resize(n_ * c.hidden);
    qkv_.resize(n_ * 3 * c.hidden);
    ctx_.resize(n_ * c.hidden);
    a_.resize(n_ * c.hidden);
    inter_.resize(n_ * c.intermediate);
    score_floats_ = (packed_ ? std::min(n_, query_block(n_)) : n_) * n_;
    scores_.resize(workers * score_floats_);
    if (packed_) {
      if (laid_out_) {
        packed_in_[0].resize(packed_input_size(n_, c.hidden));
        packed_in_[1].resize(packed_input_size(n_, c.hidden));
        packed_in_[2].resize(packed_input_size(n_, c.intermediate));
      }
      attention_room_.resize(workers);
    }
    plan();
  }

  std::vector<float> run() {
    team_.run({[](void* self, size_t phase) { return static_cast<Encoding*>(self)->open(phase); },
               [](void* self, size_t phase, size_t i, size_t t) {
                 auto* e = static_cast<Encoding*>(self);
                 e->item(e->phases_[phase], i, t);
               },
               this});
    const size_t d = m_.config.hidden;
    return std::vector<float>(h_.begin(), h_.begin() + static_cast<std::ptrdiff_t>(d));
  }

 private:
  // Long inputs on packed weights: their rows' runs, then per layer the heads and the runs again;
  // four phases a layer otherwise: the heads, each making its own query, key and value, then the
  // three products in blocks of columns. The last layer's queries and all after them are row 0's
  // alone (only row 0 is returned, and past attention a row depends on no other row), a single
  // row whose products are bound by reading the weights: in blocks of columns too.
  void plan() {
    const BertConfig& c = m_.config;
    const size_t runs = (n_ + run_ - 1) / run_;
    if (by_rows_) phases_.push_back({Step::kEmbedRows, 0, runs, n_});
    for (size_t li = 0; li < m_.layers.size(); ++li) {
      const bool last = li + 1 == m_.layers.size();
      const size_t rows = last ? 1 : n_;
      phases_.push_back({Step::kHeads, li, c.heads, rows});
      if (by_rows_ && !last) {
        phases_.push_back({Step::kRows, li, runs, n_});
        continue;
      }
      // On OpenBLAS a product of few rows is left whole.
      const size_t blocks = packed_ || n_ >= kParallelRows ? kColumnBlocks : 1;
      for (Step step : {Step::kAttentionOutput, Step::kIntermediate, Step::kOutput})
        phases_.push_back({step, li, blocks, rows});
    }
  }

  // What runs alone between two phases: the layer norms over whole rows that follow a product
  // split by columns, and the embedding of a short input.
  size_t open(size_t phase) {
    const size_t d = m_.config.hidden;
    const std::pair<size_t, size_t> all_rows{0, n_};
    if (phase == 0 && !by_rows_) {
      embed(all_rows);
      lay(0, h_.data(), d, all_rows, 0, d);
    }
    if (phase > 0) {
      const PhasePlan& done = phases_[phase - 1];
      const EncoderLayer& L = m_.layers[done.layer];
      const bool whole = done.rows == n_;
      if (done.step == Step::kAttentionOutput) {
        layer_norm_rows(a_.data(), d, L.attention_norm, 0, done.rows);
        if (whole) lay(0, a_.data(), d, all_rows, 0, d);
      } else if (done.step == Step::kOutput) {
        layer_norm_rows(h_.data(), d, L.output_norm, 0, done.rows);
        if (whole && phase < phases_.size()) lay(0, h_.data(), d, all_rows, 0, d);
      }
    }
    return phase < phases_.size() ? phases_[phase].items : 0;
  }

  void item(const PhasePlan& p, size_t i, size_t t) {
    const BertConfig& c = m_.config;
    const size_t d = c.hidden, hs = d / c.heads;
    const EncoderLayer& L = m_.layers[p.layer];
    const RowRange run{i * run_, std::min(n_, (i + 1) * run_)};
    switch (p.step) {
      case Step::kEmbedRows:
        embed(run);
        lay(0, h_.data(), d, run, 0, d);
        query_key_value(L, run);
        return;
      case Step::kHeads: {
        const size_t head_width = 3 * hs;  // a head's query, key and value outputs
        if (!by_rows_)
          linear_part(input(0, h_), n_, {0, n_}, L.query_key_value, L.packed_query_key_value,
                      nullptr, qkv_.data(), i * head_width, (i + 1) * head_width);
        attention(i, t, p.rows);
        if (p.rows == n_) lay(1, ctx_.data(), d, {0, n_}, i * hs, (i + 1) * hs);
        return;
      }
      case Step::kRows:
        rest_of_layer(L, run);
        query_key_value(m_.layers[p.layer + 1], run);
        return;
      case Step::kAttentionOutput:
      case Step::kIntermediate:
      case Step::kOutput:
        product_columns(p, L, i);
        return;
    }
  }

  void query_key_value(const EncoderLayer& L, RowRange rows) {
    linear_part(input(0, h_), n_, rows, L.query_key_value, L.packed_query_key_value, nullptr,
                qkv_.data(), 0, 3 * m_.config.hidden);
  }

  // From the attention output to the output norm, for a run of rows.
  void rest_of_layer(const EncoderLayer& L, RowRange rows) {
    const size_t d = m_.config.hidden, f = m_.config.intermediate;
    linear_part(input(1, ctx_), n_, rows, L.attention_output, L.packed_attention_output, h_.data(),
                a_.data(), 0, d);
    layer_norm_rows(a_.data(), d, L.attention_norm, rows.first, rows.second);
    lay(0, a_.data(), d, rows, 0, d);
    linear_part(input(0, a_), n_, rows, L.intermediate, L.packed_intermediate, nullptr,
                inter_.data(), 0, f);
    for (size_t r = rows.first; r < rows.second; ++r) gelu(inter_.data() + r * f, f);
    lay(2, inter_.data(), f, rows, 0, f);
    linear_part(input(2, inter_), n_, rows, L.output, L.packed_output, a_.data(), h_.data(), 0, d);
    layer_norm_rows(h_.data(), d, L.output_norm, rows.first, rows.second);
    lay(0, h_.data(), d, rows, 0, d);
  }

  // Block `b` of the phase's product's output columns, over the phase's rows.
  void product_columns(const PhasePlan& p, const EncoderLayer& L, size_t b) {
    const size_t f = m_.config.intermediate;
    const size_t outputs = p.step == Step::kIntermediate ? f : m_.config.hidden;
    const size_t width = p.items == 1 ? outputs : column_block(outputs);
    const size_t c0 = std::min(outputs, b * width), c1 = std::min(outputs, (b + 1) * width);
    // All rows read the laid-out input; the single row is its own.
    const bool whole = p.rows == n_;
    const RowRange rows{0, p.rows};
    auto in = [&](size_t buffer, const std::vector<float>& src) {
      return whole ? input(buffer, src) : src.data();
    };
    switch (p.step) {
      case Step::kAttentionOutput:
        linear_part(in(1, ctx_), p.rows, rows, L.attention_output, L.packed_attention_output,
                    h_.data(), a_.data(), c0, c1);
        return;
      case Step::kIntermediate:
        linear_part(in(0, a_), p.rows, rows, L.intermediate, L.packed_intermediate, nullptr,
                    inter_.data(), c0, c1);
        for (size_t r = 0; r < p.rows; ++r) gelu(inter_.data() + r * f + c0, c1 - c0);
        if (whole) lay(2, inter_.data(), f, rows, c0, c1);
        return;
      default:
        linear_part(in(2, inter_), p.rows, rows, L.output, L.packed_output, a_.data(), h_.data(),
                    c0, c1);
        return;
    }
  }

  // Lays rows [r0, r1) and columns [i0, i1) of `src` (rows `width` wide) into packed input
  // `buffer` for the next product: 0 for the hidden rows and the attention's normalised ones, 1
  // for the heads' context, 2 for the intermediate values. A buffer is laid only when no product
  // still reads the part laid. Where the kernels' packed input is the rows themselves, the product
  // reads `src`.
  void lay(size_t buffer, const float* src, size_t width, RowRange rows, size_t i0, size_t i1) {
    if (laid_out_)
      pack_input(src, width, n_, width, rows.first, rows.second, i0, i1, packed_in_[buffer].data());
  }
  const float* input(size_t buffer, const std::vector<float>& src) const {
    return laid_out_ ? packed_in_[buffer].data() : src.data();
  }

  void embed(std::pair<size_t, size_t> rows) {
    const size_t d = m_.config.hidden;
    const float* te = m_.token_type_embeddings.data();
    for (size_t t = rows.first; t < rows.second; ++t) {
      const float* we = m_.word_embeddings.data() + static_cast<size_t>(ids_[t]) * d;
      const float* pe = m_.position_embeddings.data() + t * d;
      float* row = h_.data() + t * d;
      for (size_t i = 0; i < d; ++i) row[i] = we[i] + pe[i] + te[i];
    }
    layer_norm_rows(h_.data(), d, m_.embeddings_norm, rows.first, rows.second);
  }

  // Head h alone for the first `queries` rows, written to its own columns of the context:
  // scores = Q_h K_h^T / sqrt(head size), a softmax per row, then the weights times V_h. The
  // head's Q, K and V are side by side in the grouped product.
  void attention(size_t h, size_t t, size_t queries) {
    const BertConfig& c = m_.config;
    const size_t d = c.hidden, hs = d / c.heads, n = n_;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hs));
    float* scores = scores_.data() + t * score_floats_;
    const float* q = qkv_.data() + h * 3 * hs;
    if (packed_) {
      // In blocks of queries whose scores stay in cache from their product to the weighted sum;
      // each output row is divided by its softmax sum there, 32 values rather than n.
      AttentionScratch& room = attention_room_[t];
      pack_keys_values(q + hs, q + 2 * hs, 3 * d, n, hs, room);
      const size_t block = query_block(n);
      float sums[kQueryBlockMax];
      for (size_t i0 = 0; i0 < queries; i0 += block) {
        const size_t rows = std::min(block, queries - i0);
        packed_scores(q + i0 * 3 * d, 3 * d, rows, n, hs, scale, scores, room);
        for (size_t i = 0; i < rows; ++i) sums[i] = exp_row(scores + i * n, n);
        float* out = ctx_.data() + i0 * d + h * hs;
        packed_weighted_sum(scores, rows, n, hs, out, d, room);
        for (size_t i = 0; i < rows; ++i) {
          const float inv = 1.0f / sums[i];
          for (size_t e = 0; e < hs; ++e) out[i * d + e] *= inv;
        }
      }
      return;
    }
    const int mi = static_cast<int>(queries), ni = static_cast<int>(n), hsi = static_cast<int>(hs),
              ld = static_cast<int>(3 * d);
    blas().sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, mi, ni, hsi, scale, q, ld, q + hs, ld,
                 0.0f, scores, ni);
    for (size_t i = 0; i < queries; ++i) softmax_row(scores + i * n, n);
    blas().sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, mi, hsi, ni, 1.0f, scores, ni,
                 q + 2 * hs, ld, 0.0f, ctx_.data() + h * hs, static_cast<int>(d));
  }

  const BertModel& m_;
  std::span<const int32_t> ids_;
  size_t n_;
  WorkerTeam& team_;
  bool packed_;
  bool by_rows_;
  bool laid_out_;            // whether products read their inputs from packed_in_
  size_t run_;               // rows a run
  size_t score_floats_ = 0;  // per worker
  std::vector<PhasePlan> phases_;
  std::vector<float> h_, qkv_, ctx_, a_, inter_, scores_;
  PanelFloats packed_in_[3];
  std::vector<AttentionScratch> attention_room_;  // per worker
};

}  // namespace

void pack_weights(BertModel& model) {
  if (!packed_products_supported()) return;
  const size_t head_width = 3 * (model.config.hidden / model.config.heads);
  // Each layer's first layout is freed as soon as it is packed, so that the load needs little
  // more than the model's size.
  auto pack = [](LinearWeights& w, PackedLinear& out, size_t block) {
    out = pack_linear(w, block);
    std::vector<float>().swap(w.weight);
  };
  for (EncoderLayer& L : model.layers) {
    pack(L.query_key_value, L.packed_query_key_value, head_width);
    pack(L.attention_output, L.packed_attention_output, column_block(L.attention_output.outputs));
    pack(L.intermediate, L.packed_intermediate, column_block(L.intermediate.outputs));
    pack(L.output, L.packed_output, column_block(L.output.outputs));
  }
}

size_t default_encoder_threads() {
  long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus < 1) return 1;
  return std::clamp<size_t>(static_cast<size_t>(cpus) / 2, 1, 4);
}

std::vector<float> encode_tokens(const BertModel& model, std::span<const int32_t> ids,
                                 size_t threads) {
  if (ids.empty()) return std::vector<float>(model.config.hidden, 0.0f);
  WorkerTeam team(std::max<size_t>(threads, 1));
  return Encoding(model, ids, team).run();
}

EncoderTeams::EncoderTeams(size_t threads) : threads_(std::max<size_t>(threads, 1)) {}
EncoderTeams::~EncoderTeams() = default;

std::vector<float> EncoderTeams::encode(const BertModel& model, std::span<const int32_t> ids) {
  if (ids.empty()) return std::vector<float>(model.config.hidden, 0.0f);
  std::unique_ptr<WorkerTeam> team;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      team = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!team) team = std::make_unique<WorkerTeam>(threads_);
  std::vector<float> out = Encoding(model, ids, *team).run();
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(team));
  return out;
}

LinearWeights group_by_head(const LinearWeights& query, const LinearWeights& key,
                            const LinearWeights& value, size_t heads) {
  LinearWeights out;
  out.inputs = query.inputs;
  out.outputs = 3 * query.outputs;
  const size_t hs = query.outputs / heads, in = query.inputs;
  for (size_t h = 0; h < heads; ++h)
    for (const LinearWeights* part : {&query, &key, &value}) {
      const auto rows = static_cast<std::ptrdiff_t>(h * hs),
                 end = rows + static_cast<std::ptrdiff_t>(hs);
      out.weight.insert(out.weight.end(),
                        part->weight.begin() + rows * static_cast<std::ptrdiff_t>(in),
                        part->weight.begin() + end * static_cast<std::ptrdiff_t>(in));
      out.bias.insert(out.bias.end(), part->bias.begin() + rows, part->bias.begin() + end);
    }
  return out;
}

void normalize(std::vector<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  const float norm = std::max(std::sqrt(sum), kNormEps);
  for (float& x : v) x /= norm;
}

Result<BertModel, std::string> read_bert_model(const ModelFile& file, const BertConfig& c) {
  if (!packed_products_supported() && !blas_library().error.empty()) {
    return make_err(blas_library().error);
  }
  BertModel m;
  m.config = c;
  QM_TRY_ASSIGN(m.word_embeddings,
                read_tensor(file, "embeddings.word_embeddings.weight", {c.vocab_size, c.hidden}));
  QM_TRY_ASSIGN(m.position_embeddings, read_tensor(file, "embeddings.position_embeddings.weight",
                                                   {c.max_positions, c.hidden}));
  QM_TRY_ASSIGN(m.token_type_embeddings,
                read_tensor(file, "embeddings.token_type_embeddings.weight", {2, c.hidden}));
  QM_TRY_ASSIGN(m.embeddings_norm, read_layer_norm(file, "embeddings.LayerNorm", c.hidden));
  for (size_t i = 0; i < c.layers; ++i) {
    const std::string p = "encoder.layer." + std::to_string(i);
    EncoderLayer L;
    QM_TRY_ASSIGN(LinearWeights query,
                  read_linear(file, p + ".attention.self.query", c.hidden, c.hidden));
    QM_TRY_ASSIGN(LinearWeights key,
                  read_linear(file, p + ".attention.self.key", c.hidden, c.hidden));
    QM_TRY_ASSIGN(LinearWeights value,
                  read_linear(file, p + ".attention.self.value", c.hidden, c.hidden));
    L.query_key_value = group_by_head(query, key, value, c.heads);
    QM_TRY_ASSIGN(L.attention_output,
                  read_linear(file, p + ".attention.output.dense", c.hidden, c.hidden));
    QM_TRY_ASSIGN(L.attention_norm,
                  read_layer_norm(file, p + ".attention.output.LayerNorm", c.hidden));
    QM_TRY_ASSIGN(L.intermediate,
                  read_linear(file, p + ".intermediate.dense", c.intermediate, c.hidden));
    QM_TRY_ASSIGN(L.output, read_linear(file, p + ".output.dense", c.hidden, c.intermediate));
    QM_TRY_ASSIGN(L.output_norm, read_layer_norm(file, p + ".output.LayerNorm", c.hidden));
    m.layers.push_back(std::move(L));
  }
  return m;
}

}  // namespace qm::embed
