// links: qm_embed qm_openblas nlohmann_json::nlohmann_json
// The sentence encoder on random weights of the shipped model's shapes, batch of one, sentences
// of 32 and 128 tokens at 1 and 4 threads, against ONNX Runtime running the same weights from an
// ONNX graph of the same layers (when QM_BENCH_ONNX_DIR names bench/onnx with its packages), and
// against this machine's single-precision matrix-multiply peak measured by the same library.
// Goals: at least ONNX Runtime's sentences per second; at least half the peak's GFLOP/s.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "embed/bert.h"
#include "embed/safetensors.h"

namespace {

namespace fs = std::filesystem;
using qm::embed::BertConfig;
using qm::embed::BertModel;

std::unique_ptr<BertModel> g_model;
std::map<size_t, std::vector<int32_t>> g_ids;
std::map<std::string, double> g_results;  // "ours/32/1" -> sentences/s, "peak/4" -> GFLOP/s

double flops_per_encoding(const BertConfig& c, double n) {
  const double d = c.hidden, f = c.intermediate;
  const double per_layer = 2 * n * d * d * 4 + 2 * n * d * f * 2 + 2 * 2 * n * n * d;
  return per_layer * c.layers;
}

std::vector<float> random_values(std::mt19937& rng, size_t count, float center, float spread) {
  std::uniform_real_distribution<float> u(-spread, spread);
  std::vector<float> v(count);
  for (float& x : v) x = center + u(rng);
  return v;
}

// The model of the shipped shapes, and the same weights as a safetensors file for the graph.
void make_model(const fs::path& weights_file) {
  const BertConfig c;
  std::mt19937 rng(1);
  auto m = std::make_unique<BertModel>();
  m->config = c;
  std::map<std::string, std::pair<std::vector<uint64_t>, const std::vector<float>*>> tensors;
  auto put = [&](const std::string& name, std::vector<uint64_t> shape, std::vector<float>& slot,
                 float center, float spread) {
    uint64_t count = 1;
    for (uint64_t d : shape) count *= d;
    slot = random_values(rng, count, center, spread);
    tensors[name] = {shape, &slot};
  };
  auto linear = [&](const std::string& p, qm::embed::LinearWeights& l, size_t out, size_t in) {
    l.outputs = out;
    l.inputs = in;
    put(p + ".weight", {out, in}, l.weight, 0.0f, 0.05f);
    put(p + ".bias", {out}, l.bias, 0.0f, 0.05f);
  };
  auto norm = [&](const std::string& p, qm::embed::LayerNormWeights& l) {
    put(p + ".weight", {c.hidden}, l.weight, 1.0f, 0.05f);
    put(p + ".bias", {c.hidden}, l.bias, 0.0f, 0.05f);
  };
  put("embeddings.word_embeddings.weight", {c.vocab_size, c.hidden}, m->word_embeddings, 0, 0.5f);
  put("embeddings.position_embeddings.weight", {c.max_positions, c.hidden}, m->position_embeddings,
      0, 0.5f);
  put("embeddings.token_type_embeddings.weight", {2, c.hidden}, m->token_type_embeddings, 0, 0.5f);
  norm("embeddings.LayerNorm", m->embeddings_norm);
  m->layers.resize(c.layers);
  std::deque<qm::embed::LinearWeights> parts;  // the separate query, key and value for the file
  for (size_t i = 0; i < c.layers; ++i) {
    const std::string p = "encoder.layer." + std::to_string(i);
    auto& L = m->layers[i];
    auto& q = parts.emplace_back();
    auto& k = parts.emplace_back();
    auto& v = parts.emplace_back();
    linear(p + ".attention.self.query", q, c.hidden, c.hidden);
    linear(p + ".attention.self.key", k, c.hidden, c.hidden);
    linear(p + ".attention.self.value", v, c.hidden, c.hidden);
    L.query_key_value = qm::embed::group_by_head(q, k, v, c.heads);
    linear(p + ".attention.output.dense", L.attention_output, c.hidden, c.hidden);
    norm(p + ".attention.output.LayerNorm", L.attention_norm);
    linear(p + ".intermediate.dense", L.intermediate, c.intermediate, c.hidden);
    linear(p + ".output.dense", L.output, c.hidden, c.intermediate);
    norm(p + ".output.LayerNorm", L.output_norm);
  }
  if (!weights_file.empty()) {
    std::string header = "{", data;
    for (const auto& [name, t] : tensors) {
      const uint64_t start = data.size();
      data.append(reinterpret_cast<const char*>(t.second->data()), t.second->size() * 4);
      std::string shape;
      for (uint64_t d : t.first) shape += (shape.empty() ? "" : ",") + std::to_string(d);
      header += (header.size() > 1 ? "," : "") + std::string("\"") + name +
                "\":{\"dtype\":\"F32\",\"shape\":[" + shape + "],\"data_offsets\":[" +
                std::to_string(start) + "," + std::to_string(data.size()) + "]}";
    }
    header += "}";
    std::ofstream out(weights_file, std::ios::binary);
    const uint64_t n = header.size();
    out.write(reinterpret_cast<const char*>(&n), 8);
    out << header << data;
  }
  qm::embed::pack_weights(*m);
  g_model = std::move(m);

  std::uniform_int_distribution<int32_t> tok(1000, 29999);
  for (size_t n : {32u, 128u}) {
    std::vector<int32_t> ids{101};
    while (ids.size() < n - 1) ids.push_back(tok(rng));
    ids.push_back(102);
    g_ids[n] = ids;
  }
}

void BM_Encoder(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)),
               threads = static_cast<size_t>(state.range(1));
  const auto& ids = g_ids.at(n);
  // As the Embedder runs it: its workers kept from one text to the next.
  qm::embed::EncoderTeams teams(threads);
  for (auto _ : state) benchmark::DoNotOptimize(teams.encode(*g_model, ids));
  state.counters["sentences_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["GFLOP_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) *
                             flops_per_encoding(g_model->config, static_cast<double>(n)) / 1e9,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encoder)
    ->Args({32, 1})
    ->Args({128, 1})
    ->Args({32, 4})
    ->Args({128, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Where the time goes: the encoding's matrix products alone (each layer's four, one call each,
// at the encoding's shapes and on its weights, with the packing of their inputs where the weights
// are packed) on one thread. What the encoder spends beyond this is attention, the row loops and,
// at more threads, the workers' meetings.
void BM_EncoderProducts(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const BertConfig& c = g_model->config;
  std::vector<float> h(n * c.hidden, 0.5f), wide(n * 3 * c.hidden), inter(n * c.intermediate, 0.5f);
  qm::embed::PanelFloats packed(qm::embed::packed_input_size(n, c.intermediate));
  auto product = [&](const float* in, const qm::embed::LinearWeights& w,
                     const qm::embed::PackedLinear& p, float* out) {
    if (!p.empty()) {
      qm::embed::pack_input(in, p.inputs, n, p.inputs, 0, n, 0, p.inputs, packed.data());
      qm::embed::packed_product(p, packed.data(), n, out, 0, p.outputs);
      return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n),
                static_cast<int>(w.outputs), static_cast<int>(w.inputs), 1.0f, in,
                static_cast<int>(w.inputs), w.weight.data(), static_cast<int>(w.inputs), 1.0f, out,
                static_cast<int>(w.outputs));
  };
  openblas_set_num_threads(1);
  for (auto _ : state) {
    for (const auto& L : g_model->layers) {
      product(h.data(), L.query_key_value, L.packed_query_key_value, wide.data());
      product(h.data(), L.attention_output, L.packed_attention_output, wide.data());
      product(h.data(), L.intermediate, L.packed_intermediate, inter.data());
      product(inter.data(), L.output, L.packed_output, wide.data());
    }
    benchmark::DoNotOptimize(wide.data());
  }
  state.counters["sentences_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderProducts)->Arg(32)->Arg(128)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peak of the library the products run on: independent 1024^3 products, one per thread, each
// thread alone. Argument 1 selects the packed kernels (Eigen's, over weights packed beforehand,
// packing the input in the timing), as the encoder uses them where the processor has them;
// otherwise OpenBLAS, which packs both sides itself.
void BM_SgemmPeak(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool packed = state.range(1) != 0;
  if (packed && !qm::embed::packed_products_supported()) {
    state.SkipWithError("no packed kernels on this processor");
    return;
  }
  // The packed kernels in blocks of outputs of whole panels (48 outputs), as the encoder cuts them.
  constexpr int N = 1024, kRows = 128, kBlock = 192;
  std::mt19937 rng(2);
  std::vector<std::vector<float>> a(threads), c(threads);
  std::vector<qm::embed::LinearWeights> b(threads);
  std::vector<qm::embed::PackedLinear> pb(threads);
  std::vector<qm::embed::PanelFloats> pa(threads);
  for (int t = 0; t < threads; ++t) {
    a[t] = random_values(rng, N * N, 0, 1);
    b[t].weight = random_values(rng, N * N, 0, 1);
    b[t].outputs = b[t].inputs = N;
    c[t].assign(N * N, 0.0f);
    if (packed) {
      pb[t] = qm::embed::pack_linear(b[t], kBlock);
      pa[t].resize(qm::embed::packed_input_size(kRows, N));
    }
  }
  openblas_set_num_threads(1);
  for (auto _ : state) {
    std::vector<std::jthread> team;
    for (int t = 0; t < threads; ++t)
      team.emplace_back([&, t] {
        if (packed) {
          // In passes of kRows rows, so that a slab of the packed input stays in cache.
          for (int r = 0; r < N; r += kRows) {
            qm::embed::pack_input(a[t].data() + r * N, N, kRows, N, 0, kRows, 0, N, pa[t].data());
            qm::embed::packed_product(pb[t], pa[t].data(), kRows, c[t].data() + r * N, 0, N);
          }
        } else {
          cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, N, N, N, 1.0f, a[t].data(), N,
                      b[t].weight.data(), N, 0.0f, c[t].data(), N);
        }
      });
  }
  state.counters["GFLOP_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * threads * 2.0 * N * N * N / 1e9,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SgemmPeak)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      for (const auto& [k, v] : r.counters) g_results[name + ":" + k] = v.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// ONNX Runtime's sentences per second by length and threads, from the reference scripts.
std::map<std::string, double> run_reference(const fs::path& work, const std::string& onnx_dir,
                                            std::vector<float>& check) {
  std::map<std::string, double> out;
  {
    nlohmann::json ids;
    for (const auto& [n, v] : g_ids) ids[std::to_string(n)] = v;
    std::ofstream(work / "ids.json") << ids.dump();
  }
  const std::string graph = "/usr/bin/python3 " + onnx_dir + "/make_graph.py " +
                            (work / "weights.safetensors").string() + " " +
                            (work / "model.onnx").string();
  if (std::system(graph.c_str()) != 0) {
    std::printf("reference: building the ONNX graph failed (python3-onnx missing?)\n");
    return out;
  }
  const std::string run = "node " + onnx_dir + "/ort_bench.mjs " + (work / "model.onnx").string() +
                          " " + (work / "ids.json").string() + " > " + (work / "ort.json").string();
  if (std::system(run.c_str()) != 0) {
    std::printf("reference: ONNX Runtime did not run (onnxruntime-node missing?)\n");
    return out;
  }
  std::ifstream in(work / "ort.json");
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return out;
  for (const char* n : {"32", "128"})
    for (const char* t : {"1", "4"}) out[std::string(n) + "/" + t] = j[n][t].get<double>();
  check = j["check"].get<std::vector<float>>();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string tmpl = (fs::temp_directory_path() / "qm-encoderbench-XXXXXX").string();
  const fs::path work = mkdtemp(tmpl.data());
  const char* onnx_dir = std::getenv("QM_BENCH_ONNX_DIR");
  make_model(onnx_dir ? work / "weights.safetensors" : fs::path());

  std::map<std::string, double> ort;
  std::vector<float> check;
  if (onnx_dir) {
    ort = run_reference(work, onnx_dir, check);
  } else {
    std::printf("reference: QM_BENCH_ONNX_DIR not set, ONNX Runtime not measured\n");
  }
  if (!check.empty()) {
    auto ours = qm::embed::encode_tokens(*g_model, g_ids.at(32), 1);
    double worst = 0;
    for (size_t i = 0; i < ours.size() && i < check.size(); ++i)
      worst = std::max(worst, std::abs(double(ours[i]) - check[i]));
    std::printf("ONNX Runtime and ours agree on the 32-token output within %.2g\n", worst);
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  // The peak is that of the library the encoder's products ran on.
  const bool packed = !g_model->layers[0].packed_output.empty();
  const char* library = packed ? "1" : "0";
  std::printf("\nthe products ran on %s\n",
              packed ? "Eigen's AVX-512 kernels over packed weights" : "OpenBLAS");
  std::printf("%-22s %12s %12s %7s   %10s %10s %7s\n", "encoder (batch of 1)", "ours sent/s",
              "ORT sent/s", "ratio", "ours GF/s", "peak GF/s", "ratio");
  std::vector<std::string> shares;
  for (const char* n : {"32", "128"}) {
    for (const char* t : {"1", "4"}) {
      const std::string name = std::string("BM_Encoder/") + n + "/" + t + "/real_time";
      const double sps = g_results[name + ":sentences_per_s"];
      const double gf = g_results[name + ":GFLOP_per_s"];
      const double peak =
          g_results[std::string("BM_SgemmPeak/") + t + "/" + library + "/real_time:GFLOP_per_s"];
      const double ref = ort.count(std::string(n) + "/" + t) ? ort[std::string(n) + "/" + t] : 0;
      std::printf("%3s tokens, %s thread%s    %12.1f %12.1f %7.2f   %10.1f %10.1f %7.2f\n", n, t,
                  t[0] == '1' ? " " : "s", sps, ref, ref > 0 ? sps / ref : 0.0, gf, peak,
                  peak > 0 ? gf / peak : 0.0);
      if (t[0] == '1') {
        const double alone =
            g_results[std::string("BM_EncoderProducts/") + n + "/real_time:sentences_per_s"];
        char line[160];
        std::snprintf(line, sizeof line,
                      "%3s tokens, 1 thread: the matrix products alone %.1f sent/s, %.0f%% of "
                      "our time\n",
                      n, alone, alone > 0 ? 100.0 * sps / alone : 0.0);
        shares.push_back(line);
      }
    }
  }
  for (const std::string& line : shares) std::fputs(line.c_str(), stdout);
  if (packed)
    std::printf("OpenBLAS's peak beside: %.1f GFLOP/s at 1 thread, %.1f at 4\n",
                g_results["BM_SgemmPeak/1/0/real_time:GFLOP_per_s"],
                g_results["BM_SgemmPeak/4/0/real_time:GFLOP_per_s"]);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
