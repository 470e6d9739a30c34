// links: qm_services qm_store qm_json qm_base
// The Inbox on vaults of 1,000, 10,000 and 100,000 captures: taking one more capture and reading
// a list of 500, each beside the bare SQLite statements that do the same row work; and storing a
// 20 MiB file beside `sha256sum` and `cp` of the same file. Each pair runs in the same iteration
// and the counters give both times and their ratio (ours / reference). Goals: ratio at most 1.5,
// and our figure flat across the sizes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "bench_vault.h"
#include "services/attachments/blob_store.h"
#include "services/inbox/capture_create.h"
#include "services/inbox/capture_list.h"

namespace {

namespace bench = qm::bench;
namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;
using bench::report;

// `n` captures; every tenth one filed and every fiftieth deleted, so that the Inbox list has
// rows to pass over on the shared number line.
struct Vault : bench::BenchVault {
  explicit Vault(int64_t n) : BenchVault("qm-inbox-bench") {
    fill([n](qm::store::Tx& tx) -> qm::CoreStatus {
      QM_TRY_ASSIGN(qm::store::Statement ins,
                    tx.conn.prepare("INSERT INTO captures (id, raw_text, created_at, updated_at, "
                                    "position, triage_state, deleted_at) VALUES "
                                    "(?1, ?2, ?3, ?3, ?4, ?5, ?6)"));
      for (int64_t i = 0; i < n; ++i) {
        QM_TRY(ins.reset());
        QM_TRY(ins.bind_all({qm::store::new_id(), "capture number " + std::to_string(i), i,
                             static_cast<double>(-i), std::string(i % 10 == 3 ? "filed" : "inbox"),
                             i % 50 == 7 ? qm::store::SqlValue(i) : qm::store::SqlValue()}));
        QM_TRY(ins.step());
      }
      return {};
    });
  }
};

// The reference takes the statements a creation runs, bare: the least position, the insert,
// the change row and reading the row back.
void BM_CaptureCreate(benchmark::State& state) {
  Vault v(state.range(0));
  double ours = 0, reference = 0;
  int i = 0;
  const std::string read_back =
      std::string("SELECT ") + qm::store::kCaptureColumns + " FROM captures WHERE id = ?1";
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
      QM_TRY_ASSIGN(qm::store::Statement least,
                    tx.conn.prepare("SELECT MIN(position) FROM captures"));
      QM_TRY(least.step());
      QM_TRY_ASSIGN(double p, least.f64(0));
      const std::string id = qm::store::new_id();
      QM_TRY(tx.conn.execute(
          "INSERT INTO captures (id, raw_text, created_at, updated_at, position) VALUES "
          "(?1, ?2, ?3, ?3, ?4)",
          {id, "reference " + std::to_string(i), tx.at, p - 1}));
      QM_TRY(qm::store::record_change(tx, "capture", id, "put", 1));
      QM_TRY_ASSIGN(qm::store::Statement back, tx.conn.prepare(read_back));
      QM_TRY(back.bind_all({id}));
      QM_TRY_ASSIGN(bool found, back.step());
      benchmark::DoNotOptimize(found);
      return {};
    });
    benchmark::DoNotOptimize(st);
    reference += ms_since(t1);
    state.SetIterationTime(o / 1000.0);
    ++i;
  }
  report(state, ours, reference);
}
BENCHMARK(BM_CaptureCreate)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Steps through a statement taking every text column of every row as SQLite hands it over (its
// bytes and their length, nothing copied or checked); returns the rows.
int read_all(qm::store::Statement& st) {
  sqlite3_stmt* raw = st.raw();
  int rows = 0;
  for (;;) {
    auto row = st.step();
    if (!row.ok() || !row.value()) break;
    for (int k = 0; k < st.column_count(); ++k) {
      if (sqlite3_column_type(raw, k) == SQLITE_TEXT) {
        benchmark::DoNotOptimize(sqlite3_column_text(raw, k));
        benchmark::DoNotOptimize(sqlite3_column_bytes(raw, k));
      }
    }
    ++rows;
  }
  return rows;
}

// Ours is the command's whole work: the rows read and written as its JSON answer. The reference
// is the list's own statement run bare (every column read, no records made, nothing written);
// `least_ms` is the least SQL that returns the same 500 rows, without the list's joins;
// `records_ms` the list made as records first and written after (the export's path).
void BM_CaptureList500(benchmark::State& state) {
  Vault v(state.range(0));
  const std::string least = std::string("SELECT ") + qm::store::kCaptureColumns +
                            " FROM captures WHERE deleted_at IS NULL AND triage_state = 'inbox' "
                            "ORDER BY position, rid DESC LIMIT 500";
  const std::string own =
      "SELECT " + qm::store::qualify_columns("c", qm::store::kCaptureColumns) +
      ", dc.title, COALESCE((SELECT x.id FROM links l JOIN entries e ON e.id = l.from_id AND "
      "e.deleted_at IS NULL JOIN contexts x ON x.id = e.context_id AND x.deleted_at IS NULL WHERE "
      "l.from_type = 'entry' AND l.to_type = 'capture' AND l.to_id = c.id AND l.relation = "
      "'derived_from' AND l.deleted_at IS NULL LIMIT 1), (SELECT x.id FROM links l JOIN contexts "
      "x ON x.id = l.from_id AND x.deleted_at IS NULL WHERE l.from_type = 'context' AND "
      "l.to_type = 'capture' AND l.to_id = c.id AND l.relation = 'derived_from' AND "
      "l.deleted_at IS NULL LIMIT 1)), (SELECT p.body FROM captures p WHERE p.id = c.parent_id) "
      "FROM captures c LEFT JOIN contexts dc ON dc.id = c.during_context_id AND dc.deleted_at IS "
      "NULL WHERE c.deleted_at IS NULL AND c.triage_state = 'inbox' ORDER BY c.position, c.rid "
      "DESC LIMIT 500";
  double ours = 0, reference = 0, least_ms = 0, records_ms = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto json = qm::services::capture_list_json(v.store, qm::store::TriageState::Inbox, 500);
    benchmark::DoNotOptimize(json);
    const double o = ms_since(t0);
    ours += o;
    {
      auto t2 = Clock::now();
      auto list = qm::services::list_captures(v.store, qm::store::TriageState::Inbox, 500);
      qm::json::Writer w;
      if (list.ok()) qm::services::write_capture_list(w, list.value());
      records_ms += ms_since(t2);
      if (!list.ok() || !json.ok() || w.str() != json.value()) state.SkipWithError("lists differ");
    }
    for (const std::string* sql : {&own, &least}) {
      auto t1 = Clock::now();
      {
        qm::store::ReadLock lock(v.store);
        auto st = lock.conn().prepare(*sql);
        if (!st.ok() || read_all(*st) != 500) state.SkipWithError("bad list");
      }
      (sql == &own ? reference : least_ms) += ms_since(t1);
    }
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
  state.counters["least_ms"] = least_ms / static_cast<double>(state.iterations());
  state.counters["records_ms"] = records_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CaptureList500)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BlobPut20MiB(benchmark::State& state) {
  const fs::path dir = bench::temp_folder("qm-inbox-bench");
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
