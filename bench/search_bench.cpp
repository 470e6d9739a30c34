// links: qm_services qm_store qm_json qm_base
// search on vaults of 1,000, 10,000, 100,000 and 1,000,000 thoughts spread over 1,000 contexts,
// English-like text drawn from a word list with a Zipf distribution. Each iteration runs one
// query through search_everything and then the same query through the bare statements that
// rank and join every match in one go, on the same connection; the counters give both medians
// and 95th percentiles and their ratios (ours / reference), both sides warmed by one pass over
// the queries first. Goal at 1,000,000: p95 at most 10 ms, p50 at most 2 ms. Beside them: the first
// search of that run and the memory the row lengths held for ranking take. BM_FirstSearch times the
// first search after the vault opens, in CPU time, beside the bare statements on a connection just
// opened: each sample opens both afresh, so that neither has anything of the vault in memory or in
// its page cache. Goal: at most 3 times the bare statements' CPU time.
//
// The vaults are built once and kept under $QM_BENCH_FIXTURES (default: the folder "fixtures"
// beside this program); the largest takes a few minutes to build.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "services/search/fts_query.h"
#include "services/search/search.h"
#include "store/store.h"
#include "store/tx.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qm;

constexpr int kContexts = 1000;
constexpr int kVocabulary = 5000;

// The commonest English words first, then made-up words of two or three syllables for the long
// tail, so that prefixes are shared the way they are in a real vocabulary.
std::vector<std::string> vocabulary() {
  static const char* common[] = {
      "the",     "of",     "and",   "to",       "a",     "in",    "is",      "it",    "you",
      "that",    "he",     "was",   "for",      "on",    "are",   "with",    "as",    "his",
      "they",    "be",     "at",    "one",      "have",  "this",  "from",    "or",    "had",
      "by",      "not",    "word",  "but",      "what",  "some",  "we",      "can",   "out",
      "other",   "were",   "all",   "there",    "when",  "up",    "use",     "your",  "how",
      "said",    "an",     "each",  "she",      "which", "do",    "their",   "time",  "if",
      "will",    "way",    "about", "many",     "then",  "them",  "write",   "would", "like",
      "so",      "these",  "her",   "long",     "make",  "thing", "see",     "him",   "two",
      "has",     "look",   "more",  "day",      "could", "go",    "come",    "did",   "number",
      "sound",   "no",     "most",  "people",   "my",    "over",  "know",    "water", "than",
      "call",    "first",  "who",   "may",      "down",  "side",  "been",    "now",   "find",
      "any",     "new",    "work",  "part",     "take",  "get",   "place",   "made",  "live",
      "where",   "after",  "back",  "little",   "only",  "round", "man",     "year",  "came",
      "show",    "every",  "good",  "me",       "give",  "our",   "under",   "name",  "very",
      "through", "just",   "form",  "sentence", "great", "think", "say",     "help",  "low",
      "line",    "differ", "turn",  "cause",    "much",  "mean",  "before",  "move",  "right",
      "boy",     "old",    "too",   "same",     "tell",  "does",  "set",     "three", "want",
      "air",     "well",   "also",  "play",     "small", "end",   "put",     "home",  "read",
      "hand",    "port",   "large", "spell",    "add",   "even",  "land",    "here",  "must",
      "big",     "high",   "such",  "follow",   "act",   "why",   "ask",     "men",   "change",
      "went",    "light",  "kind",  "off",      "need",  "house", "picture", "try",   "us",
      "again",   "animal", "point", "mother",   "world", "near",  "build",   "self",  "earth",
      "father",  "head"};
  static const char* syllables[] = {"ba",  "ren", "tor", "mi",   "sal", "ko",  "vet", "lun",
                                    "dra", "pe",  "sho", "quin", "ar",  "tel", "mo",  "gri",
                                    "fan", "ul",  "zer", "chi",  "nob", "es",  "wil", "dun"};
  std::vector<std::string> words(std::begin(common), std::end(common));
  constexpr size_t n = std::size(syllables);
  for (size_t i = 0; words.size() < kVocabulary; ++i) {
    std::string w = std::string(syllables[i % n]) + syllables[(i / n) % n];
    if (i >= n * n) w += syllables[(i / (n * n)) % n];
    words.push_back(std::move(w));
  }
  return words;
}

// Draws ranks 0 .. size-1 with probability proportional to 1 / (rank + 1).
class Zipf {
 public:
  explicit Zipf(size_t size) : cdf_(size) {
    double sum = 0;
    for (size_t r = 0; r < size; ++r) cdf_[r] = sum += 1.0 / static_cast<double>(r + 1);
    for (double& c : cdf_) c /= sum;
  }
  size_t operator()(std::mt19937_64& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

std::string sentence(const std::vector<std::string>& words, const Zipf& zipf, std::mt19937_64& rng,
                     int min_words, int max_words) {
  int count = std::uniform_int_distribution<int>(min_words, max_words)(rng);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += words[zipf(rng)];
  }
  return out;
}

fs::path fixtures_folder() {
  if (const char* env = std::getenv("QM_BENCH_FIXTURES")) return env;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::temp_directory_path() : self.parent_path()) / "fixtures";
}

void check(const CoreStatus& st, const char* what) {
  if (!st.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().message().c_str());
    std::exit(1);
  }
}

// Builds the vault of `n` thoughts in a folder of its own, renamed into place when complete.
fs::path vault_folder(int64_t n) {
  fs::path done = fixtures_folder() / ("search-" + std::to_string(n));
  if (fs::exists(done / "kestrow.db")) return done;
  fs::create_directories(fixtures_folder());
  fs::path building = done.string() + ".building-" + std::to_string(::getpid());
  fs::remove_all(building);
  std::fprintf(stderr, "building the vault of %lld thoughts in %s\n", static_cast<long long>(n),
               done.c_str());
  {
    auto opened = store::open_store(building, "bench");
    if (!opened.ok()) {
      std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
      std::exit(1);
    }
    store::Store s = std::move(opened).value();
    const std::vector<std::string> words = vocabulary();
    const Zipf zipf(words.size());
    std::mt19937_64 rng(20261226);
    check(store::write_tx(
              s,
              [&](store::Tx& tx) -> CoreStatus {
                std::vector<std::string> ids;
                for (int i = 0; i < kContexts; ++i) {
                  ids.push_back(store::new_id());
                  QM_TRY(tx.conn.execute(
                      "INSERT INTO contexts(id, title, last_active_at, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?3, ?3)",
                      {ids.back(), sentence(words, zipf, rng, 2, 4), int64_t{i}}));
                }
                QM_TRY_ASSIGN(store::Statement ins,
                              tx.conn.prepare("INSERT INTO entries(id, context_id, "
                                              "kind, body, created_at, updated_at) "
                                              "VALUES (?1, ?2, 'thought', ?3, ?4, ?4)"));
                for (int64_t i = 0; i < n; ++i) {
                  QM_TRY(ins.reset());
                  QM_TRY(ins.bind_all(
                      {store::new_id(), ids[i % kContexts], sentence(words, zipf, rng, 6, 24), i}));
                  QM_TRY(ins.step());
                }
                return {};
              }),
          "fill");
    store::close_store(s);
  }
  fs::rename(building, done);
  return done;
}

// One- and two-word queries, each word drawn evenly from the 2,000 commonest, as typed: the
// distribution of what people look for is flatter than that of what they write.
std::vector<std::string> queries() {
  const std::vector<std::string> words = vocabulary();
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<size_t> pick(0, 1999);
  std::vector<std::string> out;
  for (int i = 0; i < 100; ++i) {
    std::string q = words[pick(rng)];
    if (i % 3 == 2) q += " " + words[pick(rng)];
    out.push_back(std::move(q));
  }
  return out;
}

// The statements that rank every match joined to its rows, as one search ran them before: the
// live scope's seven, each bound to the match and the limit, every column of every row read.
const char* const kJoinedStatements[] = {
    "SELECT c.id, c.title, c.finished, c.updated_at, snippet(contexts_fts, -1, '«', '»', '…', "
    "14) FROM contexts_fts JOIN contexts c ON c.rid = contexts_fts.rowid WHERE contexts_fts "
    "MATCH ?1 AND c.deleted_at IS NULL AND c.archived_at IS NULL ORDER BY bm25(contexts_fts, "
    "10.0, 2.0, 2.0, 2.0, 1.0, 3.0) LIMIT ?2",
    "SELECT e.id, e.context_id, c.title, e.body, e.kind, e.updated_at, snippet(entries_fts, -1, "
    "'«', '»', '…', 16) FROM entries_fts JOIN entries e ON e.rid = entries_fts.rowid JOIN "
    "contexts c ON c.id = e.context_id AND c.deleted_at IS NULL AND c.archived_at IS NULL WHERE "
    "entries_fts MATCH ?1 AND e.deleted_at IS NULL ORDER BY bm25(entries_fts, 4.0, 1.0) LIMIT ?2",
    "SELECT k.id, k.body, k.triage_state, k.updated_at, snippet(captures_fts, -1, '«', '»', '…', "
    "16) FROM captures_fts JOIN captures k ON k.rid = captures_fts.rowid WHERE captures_fts "
    "MATCH ?1 AND k.deleted_at IS NULL AND k.triage_state <> 'dismissed' ORDER BY "
    "bm25(captures_fts) LIMIT ?2",
    "SELECT r.id, r.context_id, c.title, r.title, r.locator, r.kind, r.updated_at, "
    "snippet(refs_fts, -1, '«', '»', '…', 12) FROM refs_fts JOIN refs r ON r.rid = "
    "refs_fts.rowid JOIN contexts c ON c.id = r.context_id AND c.deleted_at IS NULL AND "
    "c.archived_at IS NULL WHERE refs_fts MATCH ?1 AND r.deleted_at IS NULL ORDER BY "
    "bm25(refs_fts) LIMIT ?2",
    "SELECT k.id, k.context_id, c.title, k.kind, k.created_at, snippet(checkpoints_fts, -1, "
    "'«', '»', '…', 16) FROM checkpoints_fts JOIN checkpoints k ON k.rid = checkpoints_fts.rowid "
    "JOIN contexts c ON c.id = k.context_id AND c.deleted_at IS NULL AND c.archived_at IS NULL "
    "WHERE checkpoints_fts MATCH ?1 AND k.deleted_at IS NULL ORDER BY bm25(checkpoints_fts) "
    "LIMIT ?2",
    "SELECT x.id, x.title, x.updated_at, snippet(explorations_fts, -1, '«', '»', '…', 12) FROM "
    "explorations_fts JOIN explorations x ON x.rid = explorations_fts.rowid WHERE "
    "explorations_fts MATCH ?1 AND x.deleted_at IS NULL AND x.destination = 'knowledge' ORDER "
    "BY bm25(explorations_fts) LIMIT ?2",
    "SELECT n.id, x.title, n.title, n.body, n.generated_hash, n.origin_kind, n.updated_at, "
    "n.exploration_id, snippet(exploration_notes_fts, -1, '«', '»', '…', 16) FROM "
    "exploration_notes_fts JOIN exploration_notes n ON n.rid = exploration_notes_fts.rowid JOIN "
    "explorations x ON x.id = n.exploration_id AND x.deleted_at IS NULL AND x.destination = "
    "'knowledge' WHERE exploration_notes_fts MATCH ?1 AND n.deleted_at IS NULL ORDER BY "
    "bm25(exploration_notes_fts, 4.0, 1.0) LIMIT ?2"};

struct Bare {
  std::vector<sqlite3_stmt*> statements;
  explicit Bare(sqlite3* db) {
    for (const char* sql : kJoinedStatements) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      statements.push_back(st);
    }
  }
  ~Bare() {
    for (sqlite3_stmt* st : statements) sqlite3_finalize(st);
  }
  // The ids of the thoughts found, in order.
  std::vector<std::string> run(const std::string& match, int64_t limit) {
    std::vector<std::string> thoughts;
    for (size_t k = 0; k < statements.size(); ++k) {
      sqlite3_stmt* st = statements[k];
      sqlite3_bind_text(st, 1, match.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, limit);
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          benchmark::DoNotOptimize(sqlite3_column_text(st, i));
        }
        if (k == 1)
          thoughts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      sqlite3_reset(st);
    }
    return thoughts;
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void BM_Search(benchmark::State& state) {
  const fs::path folder = vault_folder(state.range(0));
  auto opened = store::open_store(folder, "bench");
  if (!opened.ok()) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  store::Store s = std::move(opened).value();
  const std::vector<std::string> qs = queries();
  std::vector<double> ours, reference;
  size_t i = 0;
  // The reference reads through a read connection of its own, opened as the store opens its
  // reader, so that neither side's page cache holds what the other one read.
  auto reader = store::open_reader(*s.shared->db_path);
  if (!reader.ok()) {
    state.SkipWithError(reader.error().message().c_str());
    return;
  }
  Bare bare(reader->raw());
  // One warm pass so that both read from the page cache.
  for (const std::string& q : qs) bare.run(*services::fts_all_words_query(q), 8);
  const auto first = Clock::now();
  if (!services::search_everything(s, qs[0], std::nullopt, false).ok()) {
    state.SkipWithError("first search");
    return;
  }
  state.counters["first_search_ms"] = ms_since(first);
  // Ours warm as well: the row lengths are held after the first rankings have filled them in
  // (BM_FirstSearch times the first search itself).
  for (const std::string& q : qs) {
    if (!services::search_everything(s, q, std::nullopt, false).ok()) {
      state.SkipWithError("warm pass");
      return;
    }
  }
  state.counters["lengths_held_MB"] = static_cast<double>(s.shared->row_lengths.bytes()) / 1e6;
  for (auto _ : state) {
    const std::string& q = qs[i++ % qs.size()];
    auto t0 = Clock::now();
    auto found = services::search_everything(s, q, std::nullopt, false);
    const double o = ms_since(t0);
    if (!found.ok()) {
      state.SkipWithError(found.error().message().c_str());
      break;
    }
    auto t1 = Clock::now();
    std::vector<std::string> expected = bare.run(*services::fts_all_words_query(q), 8);
    reference.push_back(ms_since(t1));
    ours.push_back(o);
    std::vector<std::string> got;
    for (const auto& h : found->entries) got.push_back(h.id);
    if (got != expected) state.SkipWithError(("other hits for " + q).c_str());
    state.SetIterationTime(o / 1000.0);
  }
  const double o50 = percentile(ours, 0.5), o95 = percentile(ours, 0.95);
  const double r50 = percentile(reference, 0.5), r95 = percentile(reference, 0.95);
  state.counters["ours_p50_ms"] = o50;
  state.counters["ours_p95_ms"] = o95;
  state.counters["reference_p50_ms"] = r50;
  state.counters["reference_p95_ms"] = r95;
  state.counters["ratio_p50"] = r50 > 0 ? o50 / r50 : 0;
  state.counters["ratio_p95"] = r95 > 0 ? o95 / r95 : 0;
}
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_FirstSearch(benchmark::State& state) {
  const fs::path folder = vault_folder(state.range(0));
  const std::vector<std::string> qs = queries();
  std::vector<double> ours, reference, ours_wall, reference_wall;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& q = qs[i % qs.size()];
    // In turns of order, so that neither side always runs on what the other left in the
    // system's caches.
    auto run_ours = [&]() -> bool {
      auto opened = store::open_store(folder, "bench");
      if (!opened.ok()) return false;
      store::Store s = std::move(opened).value();
      const auto t0 = Clock::now();
      const double c0 = cpu_ms();
      auto found = services::search_everything(s, q, std::nullopt, false);
      ours.push_back(cpu_ms() - c0);
      ours_wall.push_back(ms_since(t0));
      store::close_store(s);
      return found.ok();
    };
    auto run_reference = [&]() -> bool {
      auto reader = store::open_reader(folder / store::kDatabaseFileName);
      if (!reader.ok()) return false;
      const auto t0 = Clock::now();
      const double c0 = cpu_ms();
      Bare bare(reader->raw());
      bare.run(*services::fts_all_words_query(q), 8);
      reference.push_back(cpu_ms() - c0);
      reference_wall.push_back(ms_since(t0));
      return true;
    };
    const bool ok = i % 2 ? run_ours() && run_reference() : run_reference() && run_ours();
    if (!ok) {
      state.SkipWithError("could not open the vault");
      return;
    }
    state.SetIterationTime(ours_wall.back() / 1000.0);
    ++i;
  }
  const double o = percentile(ours, 0.5), r = percentile(reference, 0.5);
  state.counters["ours_first_cpu_ms"] = o;
  state.counters["reference_first_cpu_ms"] = r;
  state.counters["ratio_first_cpu"] = r > 0 ? o / r : 0;
  state.counters["ours_first_wall_ms"] = percentile(ours_wall, 0.5);
  state.counters["reference_first_wall_ms"] = percentile(reference_wall, 0.5);
}
BENCHMARK(BM_FirstSearch)
    ->Arg(1000000)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Search)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
