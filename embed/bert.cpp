#include "embed/bert.h"

#include <cblas.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace qm::embed {

namespace {

constexpr float kLayerNormEps = 1e-12f;
constexpr float kNormEps = 1e-12f;
// exp(x) in single precision for x <= 0 (softmax inputs after the row maximum is taken off):
// x = k ln2 + r with |r| <= ln2/2, e^r by its degree-6 Taylor polynomial,
// then 2^k put into the exponent; relative error about 1e-7. Plain arithmetic, so the compiler
// can vectorise the loop.
inline float exp_nonpositive(float x) {
  x = std::max(x, -87.0f);
  const float k = std::nearbyint(x * 1.44269504088896341f);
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

void softmax_row(float* row, size_t n) {
  float best = -INFINITY;
  for (size_t j = 0; j < n; ++j) best = std::max(best, row[j]);
  float sum = 0.0f;
  for (size_t j = 0; j < n; ++j) {
    row[j] = exp_nonpositive(row[j] - best);
    sum += row[j];
  }
  const float inv = 1.0f / sum;
  for (size_t j = 0; j < n; ++j) row[j] *= inv;
}

// erf(x) in single precision by a rational approximation on [-4, 4] (erf is +-1 in float
// beyond), error within a few ulp.
inline float erf_single(float x) {
  x = std::clamp(x, -4.0f, 4.0f);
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

// Matrix products of fewer rows stay on the calling thread: splitting them costs more than it
// saves.
constexpr size_t kParallelRows = 32;

void layer_norm_rows(float* x, size_t rows, size_t width, const LayerNormWeights& w, size_t r0,
                     size_t r1) {
  for (size_t r = r0; r < r1 && r < rows; ++r) {
    float* row = x + r * width;
    float mean = 0.0f;
    for (size_t i = 0; i < width; ++i) mean += row[i];
    mean /= static_cast<float>(width);
    float var = 0.0f;
    for (size_t i = 0; i < width; ++i) {
      float d = row[i] - mean;
      var += d * d;
    }
    var /= static_cast<float>(width);
    const float inv = 1.0f / std::sqrt(var + kLayerNormEps);
    for (size_t i = 0; i < width; ++i) row[i] = inv * (row[i] - mean) * w.weight[i] + w.bias[i];
  }
}

// out[:, c0:c1] = bias + in * W[c0:c1]^T, for an n x inputs input and an n x outputs output.
void linear_columns(const float* in, size_t n, const LinearWeights& w, float* out, size_t c0,
                    size_t c1) {
  if (c1 <= c0) return;
  for (size_t r = 0; r < n; ++r)
    std::copy(w.bias.begin() + c0, w.bias.begin() + c1, out + r * w.outputs + c0);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n),
              static_cast<int>(c1 - c0), static_cast<int>(w.inputs), 1.0f, in,
              static_cast<int>(w.inputs), w.weight.data() + c0 * w.inputs,
              static_cast<int>(w.inputs), 1.0f, out + c0, static_cast<int>(w.outputs));
}

// The share [lo, hi) of `count` items that worker `t` of `threads` takes: contiguous, as even as
// possible, the earlier workers taking the remainder.
std::pair<size_t, size_t> share(size_t count, size_t t, size_t threads) {
  size_t base = count / threads, extra = count % threads;
  size_t lo = t * base + std::min(t, extra);
  return {lo, lo + base + (t < extra ? 1 : 0)};
}

// Buffers of one encoding; each call has its own, so the model can serve several callers.
struct Work {
  size_t n = 0;
  std::vector<float> h, q, k, v, ctx, a, inter;
};

class Encoding {
 public:
  Encoding(const BertModel& m, std::span<const int32_t> ids, size_t threads)
      : m_(m), threads_(threads), sync_(static_cast<std::ptrdiff_t>(threads)) {
    const BertConfig& c = m.config;
    w_.n = std::min(ids.size(), c.max_positions);
    const size_t n = w_.n, d = c.hidden;
    w_.h.resize(n * d);
    for (size_t t = 0; t < n; ++t) {
      const float* we = m.word_embeddings.data() + static_cast<size_t>(ids[t]) * d;
      const float* pe = m.position_embeddings.data() + t * d;
      const float* te = m.token_type_embeddings.data();
      for (size_t i = 0; i < d; ++i) w_.h[t * d + i] = we[i] + pe[i] + te[i];
    }
    w_.q.resize(n * d);
    w_.k.resize(n * d);
    w_.v.resize(n * d);
    w_.ctx.resize(n * d);
    w_.a.resize(n * d);
    w_.inter.resize(n * c.intermediate);
  }

  std::vector<float> run() {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < threads_; ++t) helpers.emplace_back([this, t] { worker(t); });
    worker(0);
    helpers.clear();
    const size_t d = m_.config.hidden;
    return std::vector<float>(w_.h.begin(), w_.h.begin() + static_cast<std::ptrdiff_t>(d));
  }

 private:
  // Worker t of the team: every phase is split between the workers and ends at the barrier.
  void worker(size_t t) {
    const BertConfig& c = m_.config;
    const size_t n = w_.n, d = c.hidden;
    auto rows = share(n, t, threads_);
    layer_norm_rows(w_.h.data(), n, d, m_.embeddings_norm, rows.first, rows.second);
    sync_.arrive_and_wait();
    for (const EncoderLayer& L : m_.layers) {
      linear(t, w_.h.data(), L.query, w_.q.data());
      linear(t, w_.h.data(), L.key, w_.k.data());
      linear(t, w_.h.data(), L.value, w_.v.data());
      sync_.arrive_and_wait();
      auto heads = share(c.heads, t, threads_);
      attention(heads.first, heads.second);
      sync_.arrive_and_wait();
      linear(t, w_.ctx.data(), L.attention_output, w_.a.data());
      sync_.arrive_and_wait();
      add_and_norm(w_.a.data(), w_.h.data(), L.attention_norm, rows);
      sync_.arrive_and_wait();
      linear(t, w_.a.data(), L.intermediate, w_.inter.data());
      sync_.arrive_and_wait();
      for (size_t r = rows.first; r < rows.second; ++r) {
        float* x = w_.inter.data() + r * c.intermediate;
        for (size_t i = 0; i < c.intermediate; ++i)
          x[i] = x[i] * 0.5f * (1.0f + erf_single(x[i] * 0.70710678118654752f));
      }
      sync_.arrive_and_wait();
      linear(t, w_.inter.data(), L.output, w_.h.data());
      sync_.arrive_and_wait();
      add_and_norm(w_.h.data(), w_.a.data(), L.output_norm, rows);
      sync_.arrive_and_wait();
    }
  }

  // x = norm(x + residual) over this worker's rows.
  void add_and_norm(float* x, const float* residual, const LayerNormWeights& norm,
                    std::pair<size_t, size_t> rows) {
    const size_t d = m_.config.hidden;
    for (size_t i = rows.first * d; i < rows.second * d; ++i) x[i] += residual[i];
    layer_norm_rows(x, w_.n, d, norm, rows.first, rows.second);
  }

  // A product of at least kParallelRows rows is split by output columns; a smaller one runs on
  // worker 0 alone.
  void linear(size_t t, const float* in, const LinearWeights& w, float* out) {
    if (w_.n >= kParallelRows) {
      auto cols = share(w.outputs, t, threads_);
      linear_columns(in, w_.n, w, out, cols.first, cols.second);
    } else if (t == 0) {
      linear_columns(in, w_.n, w, out, 0, w.outputs);
    }
  }

  // Each head alone, written to its own columns: scores = Q_h K_h^T / sqrt(32), a softmax per
  // row, then the weights times V_h. The products run on the library's kernels.
  void attention(size_t h0, size_t h1) {
    const BertConfig& c = m_.config;
    const size_t n = w_.n, d = c.hidden, hs = d / c.heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hs));
    std::vector<float> scores(n * n);
    const int ni = static_cast<int>(n), hsi = static_cast<int>(hs), di = static_cast<int>(d);
    for (size_t h = h0; h < h1; ++h) {
      const size_t off = h * hs;
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, ni, ni, hsi, scale, w_.q.data() + off,
                  di, w_.k.data() + off, di, 0.0f, scores.data(), ni);
      for (size_t i = 0; i < n; ++i) softmax_row(scores.data() + i * n, n);
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, ni, hsi, ni, 1.0f, scores.data(), ni,
                  w_.v.data() + off, di, 0.0f, w_.ctx.data() + off, di);
    }
  }

  const BertModel& m_;
  size_t threads_;
  std::barrier<> sync_;
  Work w_;
};

}  // namespace

size_t default_encoder_threads() {
  long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus < 1) return 1;
  return std::clamp<size_t>(static_cast<size_t>(cpus) / 2, 1, 4);
}

std::vector<float> encode_tokens(const BertModel& model, std::span<const int32_t> ids,
                                 size_t threads) {
  if (ids.empty()) return std::vector<float>(model.config.hidden, 0.0f);
  threads = std::max<size_t>(threads, 1);
  // The encoder's workers share out the products; the library's own threads would oversubscribe.
  static std::once_flag blas_single;
  std::call_once(blas_single, [] { openblas_set_num_threads(1); });
  Encoding e(model, ids, threads);
  return e.run();
}

void normalize(std::vector<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  const float norm = std::max(std::sqrt(sum), kNormEps);
  for (float& x : v) x /= norm;
}

Result<BertModel, std::string> read_bert_model(const ModelFile& file, const BertConfig& c) {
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
    QM_TRY_ASSIGN(L.query, read_linear(file, p + ".attention.self.query", c.hidden, c.hidden));
    QM_TRY_ASSIGN(L.key, read_linear(file, p + ".attention.self.key", c.hidden, c.hidden));
    QM_TRY_ASSIGN(L.value, read_linear(file, p + ".attention.self.value", c.hidden, c.hidden));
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
