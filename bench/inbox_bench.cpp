// links: qm_services qm_store qm_json qm_base
// The Inbox on a vault of 10,000 captures: taking one more capture and reading a list of 500,
// each beside the bare SQLite statement that does the same row work; and storing a 20 MiB file
// beside `sha256sum` and `cp` of the same file. Each pair runs in the same iteration and the
// counters give both times and their ratio (ours / reference).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/attachments/blob_store.h"
#include "services/inbox/capture_create.h"
#include "services/inbox/capture_list.h"
#include "store/store.h"
#include "store/tx.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path temp_folder() {
  std::string tmpl = (fs::temp_directory_path() / "qm-inbox-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

struct Vault {
  fs::path dir = temp_folder();
  qm::store::Store store;

  Vault() {
    auto opened = qm::store::open_store(dir / "vault", "bench");
    if (!opened.ok()) std::abort();
    store = std::move(opened).value();
    auto st = qm::store::write_tx(store, [](qm::store::Tx& tx) -> qm::CoreStatus {
      for (int i = 0; i < 10000; ++i) {
        QM_TRY(qm::store::execute_sql(
            tx.conn,
            "INSERT INTO captures (id, raw_text, created_at, updated_at, position) VALUES "
            "(?1, ?2, ?3, ?3, ?4)",
            {qm::store::new_id(), "capture number " + std::to_string(i), int64_t{i},
             static_cast<double>(-i)}));
      }
      return {};
    });
    if (!st.ok()) std::abort();
  }
  ~Vault() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void report(benchmark::State& state, double ours_ms, double reference_ms) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_ms / n;
  state.counters["reference_ms"] = reference_ms / n;
  state.counters["ratio"] = reference_ms > 0 ? ours_ms / reference_ms : 0;
}

void BM_CaptureCreate(benchmark::State& state) {
  Vault v;
  double ours = 0, reference = 0;
  int i = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    qm::services::NewCapture input;
    input.text = "one more thing " + std::to_string(i);
    auto c = qm::services::create_capture(v.store, input);
    benchmark::DoNotOptimize(c);
    const double o = ms_since(t0);
    ours += o;
    auto t1 = Clock::now();
    auto st = qm::store::write_tx(v.store, [&](qm::store::Tx& tx) -> qm::CoreStatus {
      QM_TRY(qm::store::execute_sql(
          tx.conn,
          "INSERT INTO captures (id, raw_text, created_at, updated_at, position) VALUES "
          "(?1, ?2, ?3, ?3, 1e9 + ?3)",
          {qm::store::new_id(), "reference " + std::to_string(i), int64_t{i}}));
      return {};
    });
    benchmark::DoNotOptimize(st);
    reference += ms_since(t1);
    state.SetIterationTime(o / 1000.0);
    ++i;
  }
  report(state, ours, reference);
}
BENCHMARK(BM_CaptureCreate)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CaptureList500(benchmark::State& state) {
  Vault v;
  const std::string bare = std::string("SELECT ") + qm::store::kCaptureColumns +
                           " FROM captures WHERE deleted_at IS NULL AND triage_state = 'inbox' "
                           "ORDER BY position, rid DESC LIMIT 500";
  double ours = 0, reference = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto list = qm::services::list_captures(v.store, qm::store::TriageState::Inbox, 500);
    benchmark::DoNotOptimize(list);
    const double o = ms_since(t0);
    ours += o;
    auto t1 = Clock::now();
    {
      qm::store::ReadLock lock(v.store);
      auto st = lock.conn().prepare(bare);
      int rows = 0;
      while (st.ok()) {
        auto row = st->step();
        if (!row.ok() || !row.value()) break;
        benchmark::DoNotOptimize(st->text(1));
        ++rows;
      }
      benchmark::DoNotOptimize(rows);
    }
    reference += ms_since(t1);
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
}
BENCHMARK(BM_CaptureList500)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BlobPut20MiB(benchmark::State& state) {
  const fs::path dir = temp_folder();
  const fs::path source = dir / "source.bin";
  std::string bytes(20u << 20, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 2654435761u) >> 13);
  double ours = 0, reference = 0;
  uint64_t round = 0;
  for (auto _ : state) {
    // New content every round: storing content already present would write nothing.
    std::memcpy(bytes.data(), &round, sizeof round);
    ++round;
    {
      std::ofstream out(source, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto t0 = Clock::now();
    auto stored = qm::services::put_blob(dir / "attachments", bytes);
    benchmark::DoNotOptimize(stored);
    const double o = ms_since(t0);
    ours += o;
    const std::string cmd = "sha256sum '" + source.string() + "' > /dev/null && cp '" +
                            source.string() + "' '" + (dir / "copy.bin").string() + "'";
    auto t1 = Clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sha256sum or cp failed");
    reference += ms_since(t1);
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_BlobPut20MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
