// links: qm_services qm_store qm_json qm_base
// The plan of a conversion over a context of 2,000 and of 20,000 thoughts (threads of five, one
// reference per 40 thoughts): gathering, rendering every line once to measure it, and laying
// the units out for a model of 8,000 input tokens (hierarchical), beside one pass over the same
// rows: in one read transaction, one statement for the context's thoughts and one for its
// references, the columns the plan reads in the order it reads them, each row into a plain
// record. That is the least any plan of this material must read; the plan should stay within a
// small factor of it, the same at both sizes. Both sides run in every iteration, taking turns
// at going first; the counters give the times and their ratio (ours / reference).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "bench_vault.h"
#include "services/contexts/reference.h"
#include "services/conversion/plan.h"
#include "store/codecs.h"
#include "store/read_transaction.h"

namespace {

namespace bench = qm::bench;
using bench::Clock;
using bench::ms_since;
using bench::report;

struct Vault : bench::BenchVault {
  std::string context = qm::store::new_id();
  qm::services::AiDestination dest{"conn", "openai", "https://api.example.com",
                                   qm::store::AiReach::Remote, false};

  explicit Vault(int thoughts) : BenchVault("qm-conversion-plan-bench") {
    fill([&](qm::store::Tx& tx) -> qm::CoreStatus {
      QM_TRY(bench::add_ai_context(tx, context, "Garden", dest));
      std::string parent;
      for (int i = 0; i < thoughts; ++i) {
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
      }
      for (int i = 0; i < thoughts / 40; ++i) {
        QM_TRY(tx.conn.execute(
            "INSERT INTO refs (id, context_id, kind, title, locator, created_at, updated_at) "
            "VALUES (?1, ?2, 'url', 'Link', ?3, 1, 1)",
            {qm::store::new_id(), context, "https://example.com/" + std::to_string(i)}));
      }
      return {};
    });
  }
};

// A thought as the plan reads it: its place in the threads and what its line shows.
struct ThoughtRecord {
  int64_t rid = 0;
  int64_t created_at = 0;
  int64_t rev = 0;
  qm::store::EntryKind kind = qm::store::EntryKind::Thought;
  qm::store::EntryState state = qm::store::EntryState::Open;
  std::string id;
  std::optional<std::string> parent_id;
  bool moved = false;
  std::string body;
  std::string rationale;
  bool in_progress = false;
  bool considered = false;
};

qm::CoreResult<std::vector<ThoughtRecord>> read_thoughts(qm::store::Connection& c,
                                                         const std::string& context) {
  QM_TRY_ASSIGN(
      qm::store::Statement st,
      c.prepare("SELECT rid, created_at, rev, kind, state, id, parent_id, moved_to IS NOT "
                "NULL, body, rationale, in_progress, considered FROM entries WHERE context_id = "
                "?1 AND deleted_at IS NULL ORDER BY created_at, id"));
  QM_TRY(st.bind_all({context}));
  return qm::store::collect_rows(
      st, [](const qm::store::Statement& row) -> qm::CoreResult<ThoughtRecord> {
        ThoughtRecord t;
        QM_TRY_ASSIGN(t.rid, row.i64(0));
        QM_TRY_ASSIGN(t.created_at, row.i64(1));
        QM_TRY_ASSIGN(t.rev, row.i64(2));
        QM_TRY_ASSIGN(t.kind, qm::store::read_enum<qm::store::EntryKind>(row, 3));
        QM_TRY_ASSIGN(t.state, qm::store::read_enum<qm::store::EntryState>(row, 4));
        QM_TRY_ASSIGN(t.id, row.text(5));
        QM_TRY_ASSIGN(t.parent_id, row.opt_text(6));
        QM_TRY_ASSIGN(t.moved, row.boolean(7));
        QM_TRY_ASSIGN(t.body, row.text(8));
        QM_TRY_ASSIGN(t.rationale, row.text(9));
        QM_TRY_ASSIGN(t.in_progress, row.boolean(10));
        QM_TRY_ASSIGN(t.considered, row.boolean(11));
        return t;
      });
}

qm::CoreResult<std::vector<qm::services::Reference>> read_references(qm::store::Connection& c,
                                                                     const std::string& context) {
  QM_TRY_ASSIGN(qm::store::Statement st,
                c.prepare(std::string("SELECT ") + qm::store::kRefColumns +
                          " FROM refs WHERE context_id = ?1 AND deleted_at IS NULL ORDER BY "
                          "created_at, rid"));
  QM_TRY(st.bind_all({context}));
  return qm::services::collect_references(st);
}

void BM_ConversionPlan(benchmark::State& state) {
  const int thoughts = static_cast<int>(state.range(0));
  Vault v(thoughts);
  const qm::services::ResolvedConversionOptions options{
      {.context_id = v.context}, "model", 8000, 2000};
  auto plan = [&] {
    qm::store::ReadLock lock(v.store);
    auto p = qm::services::conversion_budget(lock.conn(), options, v.dest);
    if (!p.ok() || !p.value().hierarchical) std::abort();
    benchmark::DoNotOptimize(p);
  };
  auto one_pass = [&] {
    qm::store::ReadLock lock(v.store);
    qm::store::ReadTransaction read(lock.conn());
    if (!read.begin().ok()) std::abort();
    auto rows = read_thoughts(lock.conn(), v.context);
    auto refs = read_references(lock.conn(), v.context);
    if (!rows.ok() || !refs.ok() || rows.value().size() != static_cast<size_t>(thoughts)) {
      std::abort();
    }
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(refs);
  };
  double ours = 0, reference = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0, r = 0;
    for (int side = 0; side < 2; ++side) {
      const bool is_ours = (side == 0) == ours_first;
      const auto t = Clock::now();
      if (is_ours) {
        plan();
        o = ms_since(t);
      } else {
        one_pass();
        r = ms_since(t);
      }
    }
    ours += o;
    reference += r;
    ours_first = !ours_first;
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
  state.counters["thoughts"] = thoughts;
}
BENCHMARK(BM_ConversionPlan)->Arg(2000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
