// links: qm_embed qm_openblas nlohmann_json::nlohmann_json
// The sentence encoder on random weights of the shipped model's shapes, batch of one, texts of 8
// to 512 tokens at 1 and 4 threads, against ONNX Runtime running the same weights from an ONNX
// graph of the same layers (when QM_BENCH_ONNX_DIR names bench/onnx with its packages), the two
// taking turns in rounds, and against this machine's single-precision matrix-multiply peak
// measured by the same library. Goals: at most ONNX Runtime's milliseconds per text at every
// length and thread count; at 4 threads, at most 1.1 times ours at 1 thread, timed in the same
// rounds; at least half the peak's GFLOP/s.
//
// Busy mode (QM_BENCH_BUSY=1): as a desktop is, with CPU-bound processes on all but three of the
// processors for the whole run (bench/busy_cores.h), the encoder timed alone, in 31 rounds
// rather than 15, under the name BM_EncoderBusy. The goals are the same.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

#include "bench_support.h"
#include "busy_cores.h"
#include "embed/bert.h"
#include "embed/safetensors.h"

namespace {

namespace fs = std::filesystem;
using qm::embed::BertConfig;
using qm::embed::BertModel;

std::unique_ptr<BertModel> g_model;
std::map<size_t, std::vector<int32_t>> g_ids;
std::map<std::string, double> g_results;
// Search queries lie below 32 tokens, passages up to the model's 512.
constexpr int kLengths[] = {8,  16,  31,
                            32, 128, 512};  // "ours/32/1" -> sentences/s, "peak/4" -> GFLOP/s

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
  for (size_t n : kLengths) {
    std::vector<int32_t> ids{101};
    while (ids.size() < n - 1) ids.push_back(tok(rng));
    ids.push_back(102);
    g_ids[n] = ids;
  }
}

// ONNX Runtime in a node process of its own (bench/onnx/ort_bench.mjs), driven over its standard
// input and output so that its runs take turns with ours in one run of this program.
class Reference {
 public:
  Reference(const std::string& script, const fs::path& model, const fs::path& ids) {
    int to[2], from[2];
    if (::pipe(to) != 0) return;
    if (::pipe(from) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    for (int fd : {to[0], to[1], from[0], from[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string m = model.string(), i = ids.string();
    char node[] = "node";
    char* argv[] = {node, const_cast<char*>(script.c_str()), m.data(), i.data(), nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
  }
  ~Reference() {
    if (in_) std::fclose(in_);  // its end of input ends the process
    if (out_) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // The answer line to `command`; empty when the process is gone.
  std::string ask(const std::string& command) {
    if (pid_ <= 0 || !in_ || !out_) return {};
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    std::string line;
    for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_))
      line.push_back(static_cast<char>(c));
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

std::unique_ptr<Reference> g_reference;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Encodings per turn: a turn lasts tens of milliseconds at every length.
size_t encodings_per_turn(size_t n) {
  return std::max<size_t>(1, 256 / n);
}

double ms_per_text(std::chrono::steady_clock::time_point start, size_t count) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
             .count() /
         static_cast<double>(count);
}

// One iteration is a round: a turn of ours, then a turn of ONNX Runtime on the same input at the
// same thread count, and above one thread a turn of ours at one thread. Each side's figure is the
// median of its rounds' milliseconds per text.
void BM_Encoder(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)),
               threads = static_cast<size_t>(state.range(1));
  const auto& ids = g_ids.at(n);
  const size_t count = encodings_per_turn(n);
  const std::string command =
      "run " + std::to_string(n) + " " + std::to_string(threads) + " " + std::to_string(count);
  // As the Embedder runs it: its workers kept from one text to the next.
  qm::embed::EncoderTeams teams(threads), alone(1);
  benchmark::DoNotOptimize(teams.encode(*g_model, ids));
  if (g_reference) g_reference->ask(command);  // its session made and warmed up
  // Either side's workers spin for a while after a run: let them go to sleep before the next.
  auto rest = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  std::vector<double> ours, theirs, one_thread;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(teams.encode(*g_model, ids));
    ours.push_back(ms_per_text(start, count));
    state.SetIterationTime(ours.back() / 1e3);
    if (g_reference) {
      rest();
      const std::string answer = g_reference->ask(command);
      if (!answer.empty()) theirs.push_back(std::stod(answer) * 1e3 / static_cast<double>(count));
    }
    if (threads > 1) {
      rest();
      start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(alone.encode(*g_model, ids));
      one_thread.push_back(ms_per_text(start, count));
    }
    rest();
  }
  const double ours_ms = median(ours), onnx_ms = median(theirs);
  state.counters["ours_ms"] = ours_ms;
  state.counters["onnx_ms"] = onnx_ms;
  state.counters["ratio"] = onnx_ms > 0 ? ours_ms / onnx_ms : 0;
  if (threads > 1) {
    // Named as scripts/bench pairs a ratio with its two figures.
    const double one_ms = median(one_thread);
    state.counters["reference_one_thread_ms"] = one_ms;
    state.counters["ratio_one_thread"] = one_ms > 0 ? ours_ms / one_ms : 0;
  }
  state.counters["GFLOP_per_s"] =
      ours_ms > 0 ? flops_per_encoding(g_model->config, static_cast<double>(n)) / ours_ms / 1e6 : 0;
}

// Registered at start, under the mode's name; more rounds when busy, where a round's figures
// vary more with what the other processes do.
void register_encoder(const char* name, int rounds) {
  auto* b = benchmark::RegisterBenchmark(name, BM_Encoder);
  for (int threads : {1, 4})
    for (int n : kLengths) b->Args({n, threads});
  b->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Where the time goes: the encoding's matrix products alone (each layer's four, one call each,
// at the encoding's shapes and on its weights, with the packing of their inputs where the kernels
// need it) on one thread. What the encoder spends beyond this is attention, the row loops and,
// at more threads, the workers' meetings.
void BM_EncoderProducts(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const BertConfig& c = g_model->config;
  std::vector<float> h(n * c.hidden, 0.5f), wide(n * 3 * c.hidden), inter(n * c.intermediate, 0.5f);
  qm::embed::PanelFloats packed(qm::embed::packed_input_size(n, c.intermediate));
  auto product = [&](const float* in, const qm::embed::LinearWeights& w,
                     const qm::embed::PackedLinear& p, float* out) {
    if (!p.empty()) {
      if (qm::embed::packed_input_is_rows()) {
        qm::embed::packed_product(p, in, n, out, 0, p.outputs);
        return;
      }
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

// The peak of the library the products run on: independent 1024^3 products, one per thread, each
// thread alone. Argument 1 selects the packed kernels (the processor's, over weights packed
// beforehand, packing the input in the timing where they need it), as the encoder uses them where
// the processor has them; otherwise OpenBLAS, which packs both sides itself.
void BM_SgemmPeak(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool packed = state.range(1) != 0;
  if (packed && !qm::embed::packed_products_supported()) {
    state.SkipWithError("no packed kernels on this processor");
    return;
  }
  // The packed kernels in blocks of outputs of whole panels, as the encoder cuts them.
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
            const float* rows = a[t].data() + r * N;
            if (!qm::embed::packed_input_is_rows()) {
              qm::embed::pack_input(rows, N, kRows, N, 0, kRows, 0, N, pa[t].data());
              rows = pa[t].data();
            }
            qm::embed::packed_product(pb[t], rows, kRows, c[t].data() + r * N, 0, N);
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

// The products' share and the peak, measured on a machine left to this program alone.
void register_breakdown() {
  benchmark::RegisterBenchmark("BM_EncoderProducts", BM_EncoderProducts)
      ->Arg(8)
      ->Arg(32)
      ->Arg(512)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SgemmPeak", BM_SgemmPeak)
      ->Args({1, 0})
      ->Args({4, 0})
      ->Args({1, 1})
      ->Args({4, 1})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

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

// Starts ONNX Runtime on a graph built from the benchmark's weights; null when it cannot run.
std::unique_ptr<Reference> start_reference(const fs::path& work, const std::string& onnx_dir) {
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
    return nullptr;
  }
  auto ref = std::make_unique<Reference>(onnx_dir + "/ort_bench.mjs", work / "model.onnx",
                                         work / "ids.json");
  // Both sides must compute the same function at every length.
  for (const auto& [n, ids] : g_ids) {
    auto check = nlohmann::json::parse(ref->ask("check " + std::to_string(n)), nullptr, false);
    if (check.is_discarded() || !check.is_array()) {
      std::printf("reference: ONNX Runtime did not run (onnxruntime-node missing?)\n");
      return nullptr;
    }
    const auto theirs = check.get<std::vector<float>>();
    const auto ours = qm::embed::encode_tokens(*g_model, ids, 1);
    double worst = ours.size() == theirs.size() ? 0 : INFINITY;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
      worst = std::max(worst, std::abs(double(ours[i]) - theirs[i]));
    std::printf("%3zu tokens: ONNX Runtime and ours agree within %.2g\n", n, worst);
  }
  return ref;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const fs::path work = qm::bench::temp_folder("qm-encoderbench");
  const char* onnx_dir = std::getenv("QM_BENCH_ONNX_DIR");
  make_model(onnx_dir ? work / "weights.safetensors" : fs::path());
  if (onnx_dir) {
    g_reference = start_reference(work, onnx_dir);
  } else {
    std::printf("reference: QM_BENCH_ONNX_DIR not set, ONNX Runtime not measured\n");
  }
  const char* busy_mode = std::getenv("QM_BENCH_BUSY");
  const bool busy = busy_mode && std::string(busy_mode) == "1";
  const std::string encoder = busy ? "BM_EncoderBusy" : "BM_Encoder";
  const int rounds = busy ? 31 : 15;
  register_encoder(encoder.c_str(), rounds);
  if (!busy) register_breakdown();
  Collector collector;
  {
    std::unique_ptr<qm::bench::BusyCores> load;
    if (busy) {
      load = std::make_unique<qm::bench::BusyCores>(3);
      std::printf("busy mode: %zu CPU-bound processes beside\n", load->count());
    }
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::ifstream loadavg("/proc/loadavg");
    std::string load_now;
    std::getline(loadavg, load_now);
    std::printf("load average at the end: %s\n", load_now.c_str());
  }
  benchmark::Shutdown();
  g_reference.reset();

  const bool packed = !g_model->layers[0].packed_output.empty();
  const char* library = packed ? "1" : "0";
  std::printf("\nthe products ran on %s\n",
              packed ? "packed kernels over weights laid out at load" : "OpenBLAS");
  std::printf("%-22s %10s %10s %7s %10s %7s   %10s %10s %7s\n",
              busy ? "busy (batch of 1)" : "encoder (batch of 1)", "ours ms", "ORT ms", "ratio",
              "ours 1t ms", "ratio", "ours GF/s", "peak GF/s", "ratio");
  for (const char* t : {"1", "4"}) {
    for (int n : kLengths) {
      const std::string name = encoder + "/" + std::to_string(n) + "/" + t +
                               "/iterations:" + std::to_string(rounds) + "/manual_time";
      if (!g_results.count(name + ":ours_ms")) continue;
      const double ours = g_results[name + ":ours_ms"], theirs = g_results[name + ":onnx_ms"];
      const double gf = g_results[name + ":GFLOP_per_s"];
      const double one = g_results[name + ":reference_one_thread_ms"];
      const double peak =
          g_results[std::string("BM_SgemmPeak/") + t + "/" + library + "/real_time:GFLOP_per_s"];
      // Ours at one thread beside, in the same rounds, above one thread only.
      char beside[32] = "          -       -";
      if (one > 0) std::snprintf(beside, sizeof beside, "%10.2f %7.2f", one, ours / one);
      std::printf("%3d tokens, %s thread%s    %10.2f %10.2f %7.2f %s   %10.1f %10.1f %7.2f\n", n, t,
                  t[0] == '1' ? " " : "s", ours, theirs, theirs > 0 ? ours / theirs : 0.0, beside,
                  gf, peak, peak > 0 ? gf / peak : 0.0);
    }
  }
  if (packed && !busy)
    std::printf("OpenBLAS's peak beside: %.1f GFLOP/s at 1 thread, %.1f at 4\n",
                g_results["BM_SgemmPeak/1/0/real_time:GFLOP_per_s"],
                g_results["BM_SgemmPeak/4/0/real_time:GFLOP_per_s"]);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
