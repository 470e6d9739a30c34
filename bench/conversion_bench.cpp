// links: qm_services qm_store qm_json qm_base
// Planning a conversion of a context of 10,000 thoughts and building the prompt of every request
// it plans, beside its reference in the same iteration: a bare SELECT of the same thoughts with
// their texts concatenated, which is the least any planner has to read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "bench_vault.h"
#include "services/conversion/merge_plan.h"
#include "services/conversion/plan.h"
#include "services/conversion/prompt.h"
#include "store/connection.h"

namespace {

namespace bench = qm::bench;
namespace services = qm::services;
using bench::Clock;
using bench::ms_since;
using bench::report;

constexpr int kThoughts = 10000;

// One object supplies both the grant written into the vault and the destination passed to
// conversion_budget, so the two cannot differ.
const services::AiDestination kDestination{"c", "openai", "https://api.example.com",
                                           qm::store::AiReach::Remote, false};

// The base opens the store and context_id gets its value before the constructor body runs, so the
// fill can use both.
struct Vault : bench::BenchVault {
  std::string context_id = qm::store::new_id();

  Vault() : BenchVault("qm-conversion-bench") {
    fill([&](qm::store::Tx& tx) -> qm::CoreStatus {
      QM_TRY(bench::add_ai_context(tx, context_id, "A long piece of work", kDestination));
      for (int t = 0; t < kThoughts; ++t) {
        // Every seventh entry is a decision: t = 0, 7, up to 9,996, which makes 1,429 decisions
        // and 8,571 thoughts. The times rise by one per entry, so ordering by created_at has no
        // ties.
        QM_TRY(tx.conn.execute(
            "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) VALUES (?1, "
            "?2, ?3, ?4, ?5, ?5)",
            {qm::store::new_id(), context_id, t % 7 == 0 ? "decision" : "thought",
             "A thought about the work, number " + std::to_string(t) +
                 ", long enough to look like one a person would write down.",
             int64_t{1000 + t}}));
      }
      return {};
    });
  }
};

// The plan of the whole context, then each condensing request's prompt.
size_t plan_and_prompt(Vault& v) {
  services::ResolvedConversionOptions resolved;
  resolved.options.context_id = v.context_id;
  resolved.model = "model";
  resolved.input_tokens = 24000;
  resolved.output_tokens = 4000;
  // One lock is held from the plan to the last prompt, and all of them read through its
  // connection.
  qm::store::ReadLock lock(v.store);
  auto plan = services::conversion_budget(lock.conn(), resolved, kDestination);
  if (!plan.ok()) std::abort();
  services::Conversion g;
  g.context_id = v.context_id;
  g.scope = services::plan_scope(std::move(plan).value(), resolved);
  size_t bytes = 0;
  // k is both the position of the part in the plan and the number its request carries.
  for (size_t k = 0; k < g.scope.maps.size(); ++k) {
    services::NextRequest r{
        qm::store::ChunkStage::Map, g.scope.maps[k], {}, 0, static_cast<int64_t>(k)};
    auto p = services::build_prompt(lock.conn(), g, r, {});
    if (!p.ok()) std::abort();
    bytes += p->material.size();
  }
  // A plan that is not hierarchical has one more prompt built, for the request plan_merges
  // returns. For a hierarchical plan only the map prompts are counted.
  if (!g.scope.hierarchical) {
    auto p = services::build_prompt(lock.conn(), g, *services::plan_merges(g.scope, {}, {}, 0), {});
    if (!p.ok()) std::abort();
    bytes += p->material.size();
  }
  return bytes;
}

size_t bare_read(Vault& v) {
  qm::store::ReadLock lock(v.store);
  auto st = lock.conn().prepare(
      "SELECT id, kind, body, rev FROM entries WHERE context_id = ?1 AND deleted_at IS NULL "
      "ORDER BY created_at");
  if (!st.ok() || !st->bind_all({v.context_id}).ok()) std::abort();
  std::string all;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) std::abort();
    if (!row.value()) break;
    // Column 2 is the body, counting from 0. The other columns are selected but not fetched.
    auto body = st->text(2);
    if (!body.ok()) std::abort();
    all += body.value();
    all += '\n';
  }
  // Returning the size gives the caller a result to hold on to, so the concatenation is not
  // optimized away.
  return all.size();
}

void BM_PlanAndPromptTenThousandThoughts(benchmark::State& state) {
  // Filled outside the loop, so neither side's time includes it.
  Vault v;
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    Clock::time_point t = Clock::now();
    benchmark::DoNotOptimize(plan_and_prompt(v));
    ours += ms_since(t);
    t = Clock::now();
    benchmark::DoNotOptimize(bare_read(v));
    reference += ms_since(t);
  }
  report(state, ours, reference);
}
// Without manual time the library's own figure covers both sides together, and only the counters
// separate them. The fixed count also spares the trial calls that would each fill a new vault of
// 10,000 entries.
BENCHMARK(BM_PlanAndPromptTenThousandThoughts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
