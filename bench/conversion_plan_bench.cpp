// links: qm_services qm_store qm_json qm_base
// The plan of a conversion over a context of 2,000 thoughts in 400 threads with 50 references:
// gathering, rendering every line once to measure it, and laying the units out for a model of
// 8,000 input tokens (hierarchical), beside a bare read of the same rows by id, once each, which
// is the least any measurement of the current text must do: as separate statements (reference,
// each in a read of its own) and in one read transaction with the two statements prepared once
// (one_read). All run in the same iteration; the counters give the times and the ratios
// (ours / reference, ours / one_read).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_vault.h"
#include "services/conversion/plan.h"
#include "store/read_transaction.h"

namespace {

namespace bench = qm::bench;
using bench::Clock;
using bench::ms_since;
using bench::report;

struct Vault : bench::BenchVault {
  std::string context = qm::store::new_id();
  std::vector<std::string> thoughts;
  std::vector<std::string> refs;
  qm::services::AiDestination dest{"conn", "openai", "https://api.example.com",
                                   qm::store::AiReach::Remote, false};

  Vault() : BenchVault("qm-conversion-plan-bench") {
    fill([&](qm::store::Tx& tx) -> qm::CoreStatus {
      QM_TRY(bench::add_ai_context(tx, context, "Garden", dest));
      std::string parent;
      for (int i = 0; i < 2000; ++i) {
        const std::string id = qm::store::new_id();
        // Five thoughts per thread, one thread every three hours.
        const int64_t at = 1'709'596'800'000 + int64_t{i} * 2'160'000;
        QM_TRY(tx.conn.execute(
            "INSERT INTO entries (id, context_id, kind, body, parent_id, created_at, updated_at) "
            "VALUES (?1, ?2, 'thought', ?3, ?4, ?5, ?5)",
            {id, context,
             "Thought " + std::to_string(i) + ": " + std::string(200, 'x') + "\nsecond line",
             i % 5 == 0 ? qm::store::sql_null() : qm::store::SqlValue(parent), at}));
        if (i % 5 == 0) parent = id;
        thoughts.push_back(id);
      }
      for (int i = 0; i < 50; ++i) {
        const std::string id = qm::store::new_id();
        QM_TRY(tx.conn.execute(
            "INSERT INTO refs (id, context_id, kind, title, locator, created_at, updated_at) "
            "VALUES (?1, ?2, 'url', 'Link', ?3, 1, 1)",
            {id, context, "https://example.com/" + std::to_string(i)}));
        refs.push_back(id);
      }
      return {};
    });
  }
};

void BM_ConversionPlan(benchmark::State& state) {
  Vault v;
  const qm::services::ResolvedConversionOptions options{
      {.context_id = v.context}, "model", 8000, 2000};
  double ours = 0, reference = 0, one_read = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      qm::store::ReadLock lock(v.store);
      auto plan = qm::services::conversion_budget(lock.conn(), options, v.dest);
      if (!plan.ok() || !plan.value().hierarchical) std::abort();
      benchmark::DoNotOptimize(plan);
    }
    const double o = ms_since(t0);
    ours += o;
    auto t1 = Clock::now();
    {
      qm::store::ReadLock lock(v.store);
      for (const std::string& id : v.thoughts) {
        auto body =
            qm::store::query_text(lock.conn(), "SELECT body FROM entries WHERE id = ?1", {id});
        benchmark::DoNotOptimize(body);
      }
      for (const std::string& id : v.refs) {
        auto title =
            qm::store::query_text(lock.conn(), "SELECT title FROM refs WHERE id = ?1", {id});
        benchmark::DoNotOptimize(title);
      }
    }
    reference += ms_since(t1);
    auto t2 = Clock::now();
    {
      qm::store::ReadLock lock(v.store);
      qm::store::ReadTransaction read(lock.conn());
      auto body = lock.conn().prepare("SELECT body FROM entries WHERE id = ?1");
      auto title = lock.conn().prepare("SELECT title FROM refs WHERE id = ?1");
      if (!read.begin().ok() || !body.ok() || !title.ok()) std::abort();
      auto read_all = [](qm::store::Statement& st, const std::vector<std::string>& ids) {
        for (const std::string& id : ids) {
          if (!st.bind_all({id}).ok() || !st.step().ok()) std::abort();
          benchmark::DoNotOptimize(st.text(0));
        }
      };
      read_all(body.value(), v.thoughts);
      read_all(title.value(), v.refs);
    }
    one_read += ms_since(t2);
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
  state.counters["one_read_ms"] = one_read / static_cast<double>(state.iterations());
  state.counters["ratio_one_read"] = one_read > 0 ? ours / one_read : 0;
}
BENCHMARK(BM_ConversionPlan)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
