// links: qm_services qm_store qm_json qm_base
// The Markdown export of a vault of 100 thoughts per context (100 and 1,000 contexts: 10,000 and
// 100,000 thoughts; QM_EXPORT_BENCH_CONTEXTS sets other counts, such as "10000" for a million
// thoughts) and 1 GiB of attached files (QM_EXPORT_BENCH_MIB sets another size), beside
// its reference in the same iteration: `cp -r` of the attachments folder, one ordered pass over
// the same thoughts with the export's own statement through the same partial index (its plan is
// checked), and the same pages, byte for byte, written as plain files. Each copy is removed
// before the next side runs, so the disk holds at most the vault and one copy; the two sides take
// turns at going first. The figures are the medians of nine rounds of each side. The vault of a
// size is seeded once for all repetitions of it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "bench_vault.h"
#include "services/attachments/blob_store.h"
#include "services/export/markdown_export.h"
#include "store/connection.h"

namespace {

namespace bench = qm::bench;
namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;

constexpr int kThoughtsPerContext = 100;
// Rounds of both sides for each size; the figures are their medians.
constexpr int kRounds = 9;
constexpr size_t kFileBytes = 16u << 20;

size_t attachment_mib() {
  const char* v = std::getenv("QM_EXPORT_BENCH_MIB");
  return v != nullptr ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : 1024;
}

struct Vault : bench::BenchVault {
  explicit Vault(int contexts) : BenchVault("qm-export-bench") {
    std::vector<std::string> digests;
    std::string bytes(kFileBytes, '\0');
    for (size_t i = 0; i < kFileBytes; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const size_t files = attachment_mib() * (1u << 20) / kFileBytes;
    for (size_t f = 0; f < files; ++f) {
      const std::string tag = std::to_string(f);
      bytes.replace(0, tag.size(), tag);
      auto put = qm::services::put_blob(store.attachments_dir, bytes);
      if (!put.ok()) std::abort();
      digests.push_back(put.value().sha256);
    }
    fill([&](qm::store::Tx& tx) -> qm::CoreStatus {
      for (int c = 0; c < contexts; ++c) {
        const std::string id = qm::store::new_id();
        QM_TRY(tx.conn.execute(
            "INSERT INTO contexts (id, title, next_action, last_active_at, created_at, "
            "updated_at) VALUES (?1, ?2, 'the next step', ?3, ?3, ?3)",
            {id, "Context number " + std::to_string(c), int64_t{c}}));
        for (int t = 0; t < kThoughtsPerContext; ++t) {
          QM_TRY(tx.conn.execute(
              "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) VALUES "
              "(?1, ?2, ?3, ?4, ?5, ?5)",
              {qm::store::new_id(), id, t % 5 == 0 ? "question" : "thought",
               "A thought about the work, number " + std::to_string(t) +
                   ", long enough to look like one a person would write down.",
               int64_t{t}}));
        }
        if (static_cast<size_t>(c) < digests.size()) {
          QM_TRY(tx.conn.execute(
              "INSERT INTO refs (id, context_id, kind, title, locator, mime, created_at, "
              "updated_at) VALUES (?1, ?2, 'attachment', 'data.bin', ?3, "
              "'application/octet-stream', 1, 1)",
              {qm::store::new_id(), id, digests[static_cast<size_t>(c)]}));
        }
      }
      return {};
    });
  }
};

// The export's own statement for a context's live thoughts, oldest first, with the columns its
// pages show.
const std::string kThoughtsSql =
    "SELECT id, kind, body, rationale, state, created_at, parent_id, in_progress, considered, "
    "moved_to FROM entries WHERE context_id = ?1 AND deleted_at IS NULL ORDER BY created_at, rid";

// The reference is only a floor if SQLite answers it through the partial index of live
// thoughts, as it answers the export; anything else ends the program.
void require_index_plan(qm::store::Connection& conn) {
  auto plan = conn.prepare("EXPLAIN QUERY PLAN " + kThoughtsSql);
  if (!plan.ok() || !plan->bind_all({std::string("x")}).ok()) std::abort();
  std::string text;
  while (true) {
    auto row = plan->step();
    if (!row.ok()) std::abort();
    if (!row.value()) break;
    text += plan->text(3).value() + "\n";
  }
  if (text.find("USING INDEX entries_by_context") == std::string::npos ||
      text.find("SCAN entries\n") != std::string::npos) {
    std::fprintf(stderr, "export_bench: the reference does not read through the index:\n%s",
                 text.c_str());
    std::abort();
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.empty() ? 0 : v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Every file of an export but the attachment copies, by path inside it.
std::vector<std::pair<fs::path, std::string>> pages_of(const fs::path& root) {
  std::vector<std::pair<fs::path, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), root);
    if (*rel.begin() == "attachments") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.emplace_back(rel, ss.str());
  }
  return out;
}

// One ordered pass over every live thought of every context, each column taken as SQLite holds
// it (a text's bytes in place, an integer as an integer: the export converts neither); answers a
// sum of the lengths and numbers so nothing is left out.
size_t read_thoughts(qm::store::Store& store) {
  qm::store::ReadLock lock(store);
  require_index_plan(lock.conn());
  auto contexts = lock.conn().prepare(
      "SELECT id FROM contexts WHERE deleted_at IS NULL ORDER BY last_active_at DESC, rid DESC");
  auto entries = lock.conn().prepare(kThoughtsSql);
  if (!contexts.ok() || !entries.ok()) std::abort();
  size_t bytes = 0;
  while (true) {
    auto row = contexts->step();
    if (!row.ok()) std::abort();
    if (!row.value()) break;
    if (!entries->reset().ok() || !entries->bind_all({contexts->text(0).value()}).ok()) {
      std::abort();
    }
    sqlite3_stmt* st = entries->raw();
    while (true) {
      auto e = entries->step();
      if (!e.ok()) std::abort();
      if (!e.value()) break;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_INTEGER:
            bytes += static_cast<size_t>(sqlite3_column_int64(st, i));
            break;
          case SQLITE_TEXT:
            if (sqlite3_column_text(st, i) != nullptr) bytes += sqlite3_column_bytes(st, i);
            break;
          default:
            break;
        }
      }
    }
  }
  return bytes;
}

void write_pages(const fs::path& root, const std::vector<std::pair<fs::path, std::string>>& pages) {
  for (const auto& [rel, bytes] : pages) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream out(root / rel, std::ios::binary);
    out << bytes;
    if (!out) std::abort();
  }
}

// The vault of the size being measured, seeded once for all repetitions of that size (a million
// thoughts take minutes to write) and replaced when the next size starts.
Vault& vault_of(int contexts) {
  static std::unique_ptr<Vault> vault;
  static int size = 0;
  if (vault == nullptr || size != contexts) {
    vault.reset();
    vault = std::make_unique<Vault>(contexts);
    size = contexts;
  }
  return *vault;
}

void BM_MarkdownExport(benchmark::State& state) {
  Vault& v = vault_of(static_cast<int>(state.range(0)));
  const fs::path target = v.dir / "export";
  auto first = qm::services::export_markdown_folder(v.store, target);
  if (!first.ok()) std::abort();
  const auto pages = pages_of(first.value().path);
  fs::remove_all(target);

  std::vector<double> ours, reference;
  size_t read = 0;
  std::error_code ec;
  const bool attachments =
      fs::exists(v.store.attachments_dir, ec) && !fs::is_empty(v.store.attachments_dir, ec);
  auto run_ours = [&] {
    auto t0 = Clock::now();
    auto made = qm::services::export_markdown_folder(v.store, target);
    const double o = ms_since(t0);
    if (!made.ok() || !made.value().skipped.empty()) std::abort();
    fs::remove_all(target);
    return o;
  };
  auto run_reference = [&] {
    const fs::path copy = v.dir / "reference";
    fs::create_directories(copy);
    auto t1 = Clock::now();
    // A vault without attachments has nothing to copy, and the export starts no program.
    if (attachments) {
      const std::string cmd = "cp -r '" + v.store.attachments_dir.string() + "' '" +
                              (copy / "attachments").string() + "'";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    read += read_thoughts(v.store);
    write_pages(copy, pages);
    const double r = ms_since(t1);
    fs::remove_all(copy);
    return r;
  };
  // The two sides take turns at going first, so that neither always finds the other's pages of
  // the vault in memory.
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0;
    if (ours_first) {
      o = run_ours();
      reference.push_back(run_reference());
    } else {
      reference.push_back(run_reference());
      o = run_ours();
    }
    ours_first = !ours_first;
    ours.push_back(o);
    state.SetIterationTime(o / 1000.0);
  }
  benchmark::DoNotOptimize(read);
  // Medians, not means: on a shared machine one round in a few is slowed by another program's
  // burst of writing, and a mean of few rounds moves with it.
  const double o = median(ours), r = median(reference);
  state.counters["ours_ms"] = o;
  state.counters["reference_ms"] = r;
  state.counters["ratio"] = r > 0 ? o / r : 0;
}
// The context counts to run, from QM_EXPORT_BENCH_CONTEXTS ("100,1000" when unset).
std::vector<int64_t> context_counts() {
  const char* v = std::getenv("QM_EXPORT_BENCH_CONTEXTS");
  std::vector<int64_t> out;
  for (const char* p = v != nullptr ? v : "100,1000"; *p != '\0';) {
    char* end = nullptr;
    const long long n = std::strtoll(p, &end, 10);
    if (end == p || n <= 0) {
      std::fprintf(stderr, "export_bench: QM_EXPORT_BENCH_CONTEXTS is a list such as 100,1000\n");
      std::exit(2);
    }
    out.push_back(n);
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto* b = benchmark::RegisterBenchmark("BM_MarkdownExport", BM_MarkdownExport);
  for (int64_t n : context_counts()) b->Arg(n);
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
