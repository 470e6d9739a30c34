// links: qm_store
// One write through write_tx (one row inserted, one change recorded, its batch built and
// delivered) against the same row inserted by raw SQLite in BEGIN IMMEDIATE / COMMIT with the
// vault's pragmas. Goal: ratio (ours / reference) at most 1.3.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "store/changes.h"
#include "store/store.h"
#include "store/tx.h"

namespace {

namespace fs = std::filesystem;
using qm::store::Tx;

// Times one small durable insert on two temporary databases with the same table, one driven
// through the store's transaction layer and one through statements prepared on a bare SQLite
// connection. Each side opens its database in its constructor, outside the timed loops, and
// removes its directory at the end. Two benchmarks time the sides alone; a third alternates them
// and reports their mean times and ratio as counters.
constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS bench_rows (id TEXT PRIMARY KEY, "
    "body TEXT NOT NULL, at INTEGER NOT NULL) STRICT";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qm-storebench-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs this writable buffer; path copies the
    // result before tmpl goes away.
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of a destructor.
    fs::remove_all(path, ec);
  }
};

struct Ours {
  // Declared before the store so that it is destroyed after it: the directory goes only once the
  // store is closed.
  TempDir dir;
  qm::store::Store store;
  int64_t delivered = 0;
  Ours() {
    auto s = qm::store::open_store(dir.path / "vault", "bench");
    if (!s.ok()) {
      std::fprintf(stderr, "open_store: %s\n", s.error().message().c_str());
      std::abort();
    }
    store = std::move(s).value();
    if (!store.shared->writer.exec_batch(kTable).ok()) std::abort();
    // The callback keeps this, so the object must stay at its address while the store can deliver.
    qm::store::subscribe_changes(*store.shared,
                                 [this](const qm::store::ChangeBatch&) { ++delivered; });
  }
  ~Ours() { qm::store::close_store(store); }
  void write_one() {
    auto st = qm::store::write_tx(store, [](Tx& tx) -> qm::CoreStatus {
      std::string id = qm::store::new_id();
      QM_TRY(tx.conn.execute("INSERT INTO bench_rows(id, body, at) VALUES (?1, ?2, ?3)",
                             {id, std::string("a line of text"), tx.at}));
      return qm::store::record_change(tx, "capture", id, "put", 1);
    });
    if (!st.ok()) std::abort();
  }
};

struct Reference {
  TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* commit = nullptr;
  Reference() {
    std::string file = (dir.path / "ref.db").string();
    if (sqlite3_open_v2(file.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::abort();
    }
    sqlite3_busy_timeout(db, 5000);
    // With synchronous = FULL each WAL commit waits for a sync, so the flush is part of the
    // measured write.
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;"
                 "PRAGMA fullfsync = ON; PRAGMA checkpoint_fullfsync = ON;",
                 nullptr, nullptr, nullptr);
    // The table must exist before the INSERT is prepared, since preparing resolves its name.
    sqlite3_exec(db, kTable, nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO bench_rows(id, body, at) VALUES (?1, ?2, ?3)", -1, &insert,
                       nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  }
  ~Reference() {
    // sqlite3_close refuses a connection that still has statements, so they are finalized first.
    sqlite3_finalize(begin);
    sqlite3_finalize(insert);
    sqlite3_finalize(commit);
    sqlite3_close(db);
  }
  void write_one() {
    std::string id = qm::store::new_id();
    // A BEGIN that fails shows up below: COMMIT with no transaction open is an error and aborts.
    sqlite3_step(begin);
    sqlite3_reset(begin);
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "a line of text", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, qm::store::now_ms());
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    // Without the reset, the next round's binds would be rejected as misuse.
    sqlite3_reset(insert);
    if (sqlite3_step(commit) != SQLITE_DONE) std::abort();
    sqlite3_reset(commit);
  }
};

void BM_WriteTx(benchmark::State& state) {
  Ours ours;
  for (auto _ : state) ours.write_one();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteTx);

void BM_RawSqliteInsert(benchmark::State& state) {
  Reference ref;
  for (auto _ : state) ref.write_one();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSqliteInsert);

// Both measured back to back in every iteration, so that disk and machine noise hits both.
void BM_WriteTxRatio(benchmark::State& state) {
  Ours ours;
  Reference ref;
  using clock = std::chrono::steady_clock;
  double ours_s = 0, ref_s = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    ours.write_one();
    // t1 ends one interval and starts the other, so no time falls between them.
    auto t1 = clock::now();
    ref.write_one();
    auto t2 = clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    ref_s += std::chrono::duration<double>(t2 - t1).count();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours_s / n * 1e6;
  state.counters["reference_us"] = ref_s / n * 1e6;
  // Totals divide to the same ratio as means: 0.6 s over 0.5 s gives 1.2.
  state.counters["ratio"] = ref_s > 0 ? ours_s / ref_s : 0;
}
BENCHMARK(BM_WriteTxRatio)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
