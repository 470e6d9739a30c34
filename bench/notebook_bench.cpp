// links: qm_services qm_store qm_json qm_base
// Notebooks on a vault of 2,000 notebooks with five notes each: the searched notebook list (one
// statement with its correlated counts) beside a bare scan of the same rows by title, and a
// typing save of a note (with its revision check) beside a bare UPDATE of the same row. Each pair
// runs in the same iteration; the counters give both times and their ratio (ours / reference).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "bench_vault.h"
#include "services/notebooks/note.h"
#include "services/notebooks/notebook_lists.h"

namespace {

namespace bench = qm::bench;
using bench::Clock;
using bench::ms_since;
using bench::report;

struct Vault : bench::BenchVault {
  std::string note;

  Vault() : BenchVault("qm-notebook-bench") {
    fill([&](qm::store::Tx& tx) -> qm::CoreStatus {
      for (int i = 0; i < 2000; ++i) {
        const std::string nb = qm::store::new_id();
        QM_TRY(tx.conn.execute(
            "INSERT INTO explorations (id, title, created_at, updated_at, destination) VALUES "
            "(?1, ?2, ?3, ?3, 'knowledge')",
            {nb, "notebook on topic " + std::to_string(i), int64_t{i}}));
        for (int k = 0; k < 5; ++k) {
          note = qm::store::new_id();
          QM_TRY(tx.conn.execute(
              "INSERT INTO exploration_notes (id, exploration_id, title, body, position, "
              "created_at, updated_at) VALUES (?1, ?2, ?3, 'some text', ?4, ?5, ?5)",
              {note, nb, "note " + std::to_string(k), int64_t{k}, int64_t{i}}));
        }
      }
      return {};
    });
  }
};

void BM_NotebookListSearch(benchmark::State& state) {
  Vault v;
  double ours = 0, reference = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto list = qm::services::search_notebook_list(v.store, std::string("topic 1"), std::nullopt);
    benchmark::DoNotOptimize(list);
    const double o = ms_since(t0);
    ours += o;
    auto t1 = Clock::now();
    {
      qm::store::ReadLock lock(v.store);
      auto st = lock.conn().prepare(
          "SELECT id, title FROM explorations WHERE deleted_at IS NULL AND title LIKE ?1 "
          "ORDER BY updated_at DESC, id DESC LIMIT 100");
      if (st.ok() && st->bind_all({std::string("%topic 1%")}).ok()) {
        int rows = 0;
        while (true) {
          auto row = st->step();
          if (!row.ok() || !row.value()) break;
          benchmark::DoNotOptimize(st->text(1));
          ++rows;
        }
        benchmark::DoNotOptimize(rows);
      }
    }
    reference += ms_since(t1);
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
}
BENCHMARK(BM_NotebookListSearch)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NoteTypingSave(benchmark::State& state) {
  Vault v;
  double ours = 0, reference = 0;
  int i = 0;
  for (auto _ : state) {
    const std::string body = "typed " + std::to_string(i++);
    auto t0 = Clock::now();
    auto saved =
        qm::services::save_note(v.store, v.note, {std::nullopt, body, std::nullopt}, false);
    benchmark::DoNotOptimize(saved);
    const double o = ms_since(t0);
    ours += o;
    auto t1 = Clock::now();
    auto st = qm::store::write_tx(v.store, [&](qm::store::Tx& tx) -> qm::CoreStatus {
      QM_TRY(
          tx.conn.execute("UPDATE exploration_notes SET body = ?2, updated_at = ?3 WHERE id = ?1",
                          {v.note, body + ".", tx.at}));
      return {};
    });
    benchmark::DoNotOptimize(st);
    reference += ms_since(t1);
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
}
BENCHMARK(BM_NoteTypingSave)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
