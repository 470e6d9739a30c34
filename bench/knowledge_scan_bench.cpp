// links: qm_services qm_store qm_openblas
// The list by meaning of the Knowledge search over 100,000 chunk vectors of 384 floats (2,500
// notes of 40 chunks) in a real vault, from the chunks the index keeps in memory (ours, loaded
// before the timing, as the first search loads them) and from the table through SQLite, each
// beside the least a scan must do: one single-thread BLAS matrix-vector product over the same
// floats held in one block of memory, and the best 50 of its scores. Both run in the same
// iteration; the counters give both times and their ratio (ours / reference). held_MB is what
// the chunks kept in memory take. Beside them, the first scan after the vault opens against a
// warm one.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "services/knowledge/chunk_vectors.h"
#include "services/knowledge/index_tables.h"
#include "services/knowledge/knowledge_search.h"
#include "store/store.h"
#include "store/tx.h"

namespace {

namespace fs = std::filesystem;
namespace sk = qm::services::knowledge;
using qm::bench::Clock;
using qm::bench::ms_since;

constexpr size_t kDims = 384;
constexpr int kNotes = 2500;
constexpr int kChunksPerNote = 40;

std::vector<float> unit_vector(std::mt19937& rng) {
  std::normal_distribution<float> g;
  std::vector<float> v(kDims);
  float s = 0;
  for (float& x : v) {
    x = g(rng);
    s += x * x;
  }
  for (float& x : v) x /= std::sqrt(s);
  return v;
}

struct Vault {
  fs::path dir;
  qm::store::Store store;
  std::vector<float> all;  // every chunk's floats, in row order
  sk::QueryEmbedding query;

  Vault() {
    std::string tmpl = (fs::temp_directory_path() / "qm-scanbench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    auto s = qm::store::open_store(dir / "vault", "bench");
    if (!s.ok()) std::abort();
    store = std::move(s).value();
    std::mt19937 rng(3);
    auto& w = store.shared->writer;
    if (!w.exec_batch("BEGIN").ok()) std::abort();
    for (int nb = 0; nb < 25; ++nb) {
      const std::string id = "nb" + std::to_string(nb);
      if (!w.execute("INSERT INTO explorations(id, title, destination, created_at, updated_at) "
                     "VALUES (?1, 'N', 'knowledge', 1, 1)",
                     {id})
               .ok())
        std::abort();
    }
    for (int n = 0; n < kNotes; ++n) {
      const std::string note = "note" + std::to_string(n), nb = "nb" + std::to_string(n % 25);
      if (!w.execute("INSERT INTO exploration_notes(id, exploration_id, title, body, position, "
                     "created_at, updated_at) VALUES (?1, ?2, 'T', 'b', ?3, 1, 1)",
                     {note, nb, int64_t{n}})
               .ok())
        std::abort();
      for (int c = 0; c < kChunksPerNote; ++c) {
        auto v = unit_vector(rng);
        all.insert(all.end(), v.begin(), v.end());
        if (!w.execute("INSERT INTO knowledge_chunks VALUES (?1, ?2, ?3, 1, 1, '', 'm@1', ?4, ?5, "
                       "1)",
                       {note, int64_t{c}, nb, int64_t{kDims}, qm::store::Blob{sk::vector_blob(v)}})
                 .ok())
          std::abort();
      }
    }
    if (!w.exec_batch("COMMIT").ok()) std::abort();
    query = {"m@1", unit_vector(rng), 0.0f};
    openblas_set_num_threads(1);
  }
  ~Vault() {
    qm::store::close_store(store);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Vault& vault() {
  static Vault v;
  return v;
}

// The reference: every score by one product of the matrix of chunks with the query, then the
// best 50 of them, highest first.
size_t blas_top50(const Vault& v, std::vector<float>& scores, std::vector<uint32_t>& order) {
  const size_t rows = v.all.size() / kDims;
  cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(kDims), 1.0f,
              v.all.data(), static_cast<int>(kDims), v.query.vector.data(), 1, 0.0f, scores.data(),
              1);
  for (uint32_t i = 0; i < rows; ++i) order[i] = i;
  const size_t keep = std::min<size_t>(50, rows);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [&](uint32_t a, uint32_t b) {
                      return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
                    });
  return order[0];
}

void meaning_list(benchmark::State& state, sk::ChunkVectors* held) {
  Vault& v = vault();
  const sk::VisibilityFilter all = [](const std::string&, const std::optional<std::string>&) {
    return true;
  };
  auto search = [&] {
    qm::store::ReadLock read(v.store);
    auto hits = sk::find_knowledge_hits(read.conn(), "", &v.query, 50, all, held);
    if (!hits.ok()) std::abort();
    return hits->size();
  };
  const size_t rows = v.all.size() / kDims;
  std::vector<float> scores(rows);
  std::vector<uint32_t> order(rows);
  search();
  blas_top50(v, scores, order);
  double ours = 0, reference = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(search());
    const double o = ms_since(t0);
    ours += o;
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(blas_top50(v, scores, order));
    reference += ms_since(t1);
    state.SetIterationTime(o / 1000.0);
  }
  qm::bench::report(state, ours, reference);
  state.counters["chunks_per_s"] = benchmark::Counter(
      double(state.iterations()) * kNotes * kChunksPerNote, benchmark::Counter::kIsRate);
  if (held) {
    double bytes = 0;
    held->for_each_note([&](const std::string& id, const sk::NoteChunks& n) {
      bytes += double(id.capacity() + n.vectors.capacity());
      for (const sk::ChunkRow& r : n.rows)
        bytes += double(sizeof r + r.notebook_id.capacity() + r.model_id.capacity());
    });
    state.counters["held_MB"] = bytes / 1e6;
  }
}

// Ours as the search runs: from the chunks held in memory.
void BM_MeaningList(benchmark::State& state) {
  meaning_list(state, sk::chunk_vectors(vault().store));
}
BENCHMARK(BM_MeaningList)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MeaningList_from_table(benchmark::State& state) {
  meaning_list(state, nullptr);
}
BENCHMARK(BM_MeaningList_from_table)->UseManualTime()->Unit(benchmark::kMillisecond);

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The first scan after the vault opens, in CPU time. Each sample opens the vault afresh, so that
// nothing of the index is in memory or in the connection's page cache, and does what the program
// does: the index worker reads the vectors into memory when it loads the model (timed apart, as
// `hold_cpu_ms`: it runs on the worker's thread, before any search by meaning can be made), then
// the first scan. The reference is a warm scan of the same store, the last of several after it.
// Beside them, `unheld_first_scan_cpu_ms`: a first scan of a store whose vectors nothing read
// before, which reads them itself. Medians.
void BM_FirstScan(benchmark::State& state) {
  Vault& v = vault();
  const sk::VisibilityFilter all = [](const std::string&, const std::optional<std::string>&) {
    return true;
  };
  std::vector<double> hold, first, warm, unheld;
  auto scan = [&](qm::store::Store& s) {
    qm::store::ReadLock read(s);
    auto hits = sk::find_knowledge_hits(read.conn(), "", &v.query, 50, all, sk::chunk_vectors(s));
    if (!hits.ok()) std::abort();
    benchmark::DoNotOptimize(hits->size());
  };
  auto open = [&]() -> std::optional<qm::store::Store> {
    auto opened = qm::store::open_store(v.dir / "vault", "bench");
    if (!opened.ok()) return std::nullopt;
    return std::move(opened).value();
  };
  for (auto _ : state) {
    auto s = open();
    if (!s) {
      state.SkipWithError("could not open the vault");
      return;
    }
    const auto t0 = Clock::now();
    double c0 = cpu_ms();
    {
      qm::store::ReadLock read(*s);
      if (!sk::chunk_vectors(*s)->load(read.conn()).ok()) std::abort();
    }
    hold.push_back(cpu_ms() - c0);
    c0 = cpu_ms();
    scan(*s);
    first.push_back(cpu_ms() - c0);
    double last = 0;
    for (int i = 0; i < 6; ++i) {
      c0 = cpu_ms();
      scan(*s);
      last = cpu_ms() - c0;
    }
    warm.push_back(last);
    qm::store::close_store(*s);
    state.SetIterationTime(ms_since(t0) / 1000.0);

    auto bare = open();
    if (!bare) {
      state.SkipWithError("could not open the vault");
      return;
    }
    c0 = cpu_ms();
    scan(*bare);
    unheld.push_back(cpu_ms() - c0);
    qm::store::close_store(*bare);
  }
  state.counters["ours_first_scan_cpu_ms"] = median(first);
  state.counters["reference_first_scan_cpu_ms"] = median(warm);
  state.counters["ratio_first_scan_cpu"] = median(warm) > 0 ? median(first) / median(warm) : 0;
  state.counters["hold_cpu_ms"] = median(hold);
  state.counters["unheld_first_scan_cpu_ms"] = median(unheld);
}
BENCHMARK(BM_FirstScan)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
