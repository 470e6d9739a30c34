// links: qm_services qm_store qm_json qm_base
// A page of the stream on contexts of 1,000, 10,000 and 100,000 thoughts, beside the least SQL
// that returns the same rows and beside its own statements run bare, alternated in each
// iteration; and the adding of a thought beside its bare insert, whose ratio closes the output.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/contexts/context_service.h"
#include "services/entries/entry_service.h"
#include "services/entries/stream_page.h"
#include "store/codecs.h"
#include "store/store.h"
#include "store/tx.h"

namespace {

using namespace qm;

constexpr int kThoughts = 100'000;  // the largest vault

// A context holding `count` thoughts.
struct Fixture {
  int count = 0;
  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
  std::string context_id;
  std::string middle;  // the position of the middle thought
  int64_t middle_at = 0;
  std::string middle_id;

  explicit Fixture(int n) : count(n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto opened = store::open_store(dir / "vault", "bench");
    if (!opened.ok()) {
      std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
      std::exit(1);
    }
    store = std::make_shared<store::Store>(std::move(opened).value());
    auto ctx = services::create_context(*store, {"Bench", {}, {}, {}});
    context_id = ctx->id;
    store::Connection& db = store->shared->writer;
    (void)db.exec_batch("BEGIN");
    for (int i = 0; i < count; ++i) {
      std::string id = store::new_id();
      (void)db.execute(
          "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES (?1, "
          "?2, 'thought', ?3, ?4, ?4)",
          {id, context_id, "thought number " + std::to_string(i), int64_t{1'000'000 + i}});
      if (i == count / 2) {
        middle_at = 1'000'000 + i;
        middle_id = id;
      }
    }
    (void)db.exec_batch("COMMIT");
    middle = std::to_string(middle_at) + ":" + middle_id;
  }
  ~Fixture() {
    store::close_store(*store);
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One vault per size for the whole run, built when first asked for.
Fixture& fixture(int count = kThoughts) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[count];
  if (!f) f = std::make_unique<Fixture>(count);
  return *f;
}

std::vector<std::string> ids_of(const services::StreamPage& page) {
  std::vector<std::string> ids;
  for (const auto& e : page.entries) ids.push_back(e.id);
  return ids;
}

// Ours: the page of 100 around the middle, as the command reads it.
std::vector<std::string> ours(Fixture& f) {
  services::StreamQuery q;
  q.context_id = f.context_id;
  q.around = f.middle;
  q.limit = 100;
  store::ReadLock lock(*f.store);
  auto page = services::load_stream_page(lock.conn(), q);
  return page.ok() ? ids_of(*page) : std::vector<std::string>();
}

// The least SQL: the same 100 thoughts by keyset around the position, read column by column.
struct LeastSql {
  Fixture& f;
  const std::string cols = store::kEntryColumns;
  const std::string older = "SELECT " + cols +
                            " FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND "
                            "(created_at, id) <= (?2, ?3) ORDER BY created_at DESC, id DESC "
                            "LIMIT 50";
  const std::string newer = "SELECT " + cols +
                            " FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND "
                            "(created_at, id) > (?2, ?3) ORDER BY created_at, id LIMIT 50";
  size_t run() {
    store::ReadLock lock(*f.store);
    size_t rows = 0;
    for (const std::string* sql : {&older, &newer}) {
      auto st = lock.conn().prepare(*sql);
      (void)st->bind_all({f.context_id, f.middle_at, f.middle_id});
      while (*st->step()) {
        auto e = services::entry_row(*st);
        benchmark::DoNotOptimize(e);
        ++rows;
      }
    }
    return rows;
  }
};

// The very statements of such a page, run straight on SQLite: prepared once, bound, stepped,
// every column read. What ours adds beyond this is its own work (mapping, grouping, checks).
struct BareStatement {
  sqlite3_stmt* st = nullptr;
  BareStatement(sqlite3* db, const std::string& sql) {
    sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  }
  ~BareStatement() { sqlite3_finalize(st); }
  // Steps through every row reading each column; returns the text of column `keep` per row.
  std::vector<std::string> run(int keep = -1) {
    std::vector<std::string> kept;
    while (sqlite3_step(st) == SQLITE_ROW) {
      int n = sqlite3_column_count(st);
      for (int i = 0; i < n; ++i) {
        if (sqlite3_column_type(st, i) == SQLITE_INTEGER) {
          benchmark::DoNotOptimize(sqlite3_column_int64(st, i));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_text(st, i));
        }
      }
      if (keep >= 0)
        kept.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, keep)));
    }
    sqlite3_reset(st);
    return kept;
  }
};

std::string json_ids(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (const std::string& id : ids) out += (out.size() > 1 ? ",\"" : "\"") + id + "\"";
  return out + "]";
}

// Our page's own statements, straight on the reader connection (this program is its only user):
// the two keyset reads with one row more each, the threads, highlights, notebooks and links.
struct SameStatements {
  Fixture& f;
  BareStatement newer, older, threads, highlights, notebooks, links;

  static std::string top() {
    return "SELECT e.created_at, e.id FROM entries e WHERE e.context_id = ?1 AND e.deleted_at IS "
           "NULL AND (e.parent_id IS NULL OR NOT EXISTS (SELECT 1 FROM entries p WHERE p.id = "
           "e.parent_id AND p.deleted_at IS NULL AND p.context_id = e.context_id)) AND NOT EXISTS "
           "(SELECT 1 FROM links l JOIN entries q ON q.id = l.to_id AND q.deleted_at IS NULL AND "
           "q.context_id = e.context_id WHERE l.from_type = 'entry' AND l.from_id = e.id AND "
           "l.relation = 'answers' AND l.to_type = 'entry' AND l.deleted_at IS NULL) AND "
           "(e.created_at, e.id) ";
  }
  static std::string link_cols() { return std::string("SELECT ") + store::kLinkColumns; }

  SameStatements(Fixture& fx, sqlite3* db)
      : f(fx),
        newer(db, top() + "> (?2, ?3) ORDER BY e.created_at ASC, e.id ASC LIMIT ?4"),
        older(db, top() + "<= (?2, ?3) ORDER BY e.created_at DESC, e.id DESC LIMIT ?4"),
        threads(db,
                "WITH RECURSIVE sub(id) AS (SELECT CAST(value AS TEXT) FROM json_each(?1) UNION "
                "SELECT e.id FROM sub JOIN entries e ON e.parent_id = sub.id AND e.deleted_at IS "
                "NULL UNION SELECT l.from_id FROM sub CROSS JOIN links l INDEXED BY links_to ON "
                "l.to_type = 'entry' AND l.to_id = sub.id AND l.relation = 'answers' AND "
                "l.from_type = 'entry' AND l.deleted_at IS NULL) SELECT " +
                    store::qualify_columns("e", store::kEntryColumns) +
                    " FROM sub CROSS JOIN entries e ON e.id = sub.id WHERE e.deleted_at IS NULL "
                    "AND e.context_id = ?2 ORDER BY e.created_at, e.id"),
        highlights(db, std::string("SELECT ") + store::kHighlightColumns +
                           " FROM highlights WHERE deleted_at IS NULL AND entry_id IN (SELECT "
                           "value FROM json_each(?1)) ORDER BY entry_id, resolved DESC, "
                           "start_offset, created_at, id"),
        notebooks(db,
                  "SELECT l.thought_id, x.id, x.title, (SELECT COUNT(*) FROM exploration_notes n "
                  "WHERE n.exploration_id = x.id AND n.deleted_at IS NULL) FROM json_each(?1) j "
                  "CROSS JOIN exploration_thought_links l INDEXED BY "
                  "exploration_thought_links_by_thought ON l.thought_id = j.value AND "
                  "l.deleted_at IS NULL CROSS JOIN explorations x ON x.id = l.exploration_id AND "
                  "x.deleted_at IS NULL ORDER BY x.created_at, x.id"),
        links(db, link_cols() +
                      " FROM links WHERE deleted_at IS NULL AND from_type = 'entry' AND from_id "
                      "IN (SELECT value FROM json_each(?1)) UNION " +
                      link_cols() +
                      " FROM links WHERE deleted_at IS NULL AND to_type = 'entry' AND to_id IN "
                      "(SELECT value FROM json_each(?1)) ORDER BY created_at, id") {}

  void bind_key(BareStatement& s, int64_t limit) {
    sqlite3_bind_text(s.st, 1, f.context_id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s.st, 2, f.middle_at);
    sqlite3_bind_text(s.st, 3, f.middle_id.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s.st, 4, limit);
  }
  size_t run() {
    bind_key(newer, 51);
    std::vector<std::string> ids = newer.run(1);
    ids.resize(std::min<size_t>(ids.size(), 50));
    bind_key(older, 51);
    std::vector<std::string> old_ids = older.run(1);
    old_ids.resize(std::min<size_t>(old_ids.size(), 50));
    ids.insert(ids.begin(), old_ids.rbegin(), old_ids.rend());
    std::string top_json = json_ids(ids);
    sqlite3_bind_text(threads.st, 1, top_json.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(threads.st, 2, f.context_id.c_str(), -1, SQLITE_STATIC);
    std::string all_json = json_ids(threads.run(0));
    for (BareStatement* s : {&highlights, &notebooks, &links}) {
      sqlite3_bind_text(s->st, 1, all_json.c_str(), -1, SQLITE_STATIC);
      s->run();
    }
    return ids.size();
  }
};

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Each iteration reads the page three ways, ours first: the counters give the three times,
// ours beside the least SQL (ratio) and beside its own statements run bare (ratio_statements).
void BM_StreamPage(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  LeastSql least{f};
  SameStatements same(f, f.store->shared->reader->raw());
  double o = 0, l = 0, s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> page = ours(f);
    const double ms = ms_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    const size_t least_rows = least.run();
    l += ms_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    const size_t same_rows = same.run();
    s += ms_since(t2);
    o += ms;
    if (page.size() != 100 || least_rows != 100 || same_rows != 100) {
      state.SkipWithError("bad page");
    }
    state.SetIterationTime(ms / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = o / n;
  state.counters["reference_ms"] = l / n;
  state.counters["statements_ms"] = s / n;
  state.counters["ratio"] = l > 0 ? o / l : 0;
  state.counters["ratio_statements"] = s > 0 ? o / s : 0;
}

void entry_add_ours(benchmark::State& state) {
  Fixture& f = fixture();
  services::NewEntry input{f.context_id, store::EntryKind::Thought, "a new thought", {}, {}};
  for (auto _ : state) {
    auto e = services::add_entry(*f.store, input);
    if (!e.ok()) state.SkipWithError(e.error().message().c_str());
  }
}

// One immediate transaction with the one INSERT.
void entry_add_bare_sql(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(f.store->shared->writer_mutex);
    store::Connection& db = f.store->shared->writer;
    (void)db.exec_batch("BEGIN IMMEDIATE");
    (void)db.execute(
        "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at, parent_id, "
        "origin_kind, origin_identity) VALUES (?1, ?2, 'thought', ?3, ?4, ?4, NULL, 'user', '')",
        {store::new_id(), f.context_id, std::string("a new thought"), store::now_ms()});
    (void)db.exec_batch("COMMIT");
  }
}

BENCHMARK(BM_StreamPage)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(entry_add_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(entry_add_bare_sql)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
  }
  void ratio(const char* what, const std::string& ours, const std::string& bare) const {
    auto a = ms_.find(ours);
    auto b = ms_.find(bare);
    if (a == ms_.end() || b == ms_.end() || b->second <= 0) return;
    std::printf("%s: ours %.3f ms, bare SQL %.3f ms, ratio %.2f\n", what, a->second, b->second,
                a->second / b->second);
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratio("entry_add (a context holding 100,000 thoughts)", "entry_add_ours",
                 "entry_add_bare_sql");
  benchmark::Shutdown();
  return 0;
}
