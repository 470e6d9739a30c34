// links: qm_services qm_store qm_json qm_base
// The Markdown export of a vault with 1,000 contexts, 100,000 thoughts and 1 GiB of attached
// files (QM_EXPORT_BENCH_MIB sets another size), beside its reference in the same iteration:
// `cp -r` of the attachments folder plus a bare SELECT of every context and thought written to
// one file per context. Each copy is removed before the next side runs, so the disk holds at most
// the vault and one copy.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
using bench::report;

constexpr int kContexts = 1000;
constexpr int kThoughtsPerContext = 100;
constexpr size_t kFileBytes = 16u << 20;

size_t attachment_mib() {
  const char* v = std::getenv("QM_EXPORT_BENCH_MIB");
  return v != nullptr ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : 1024;
}

struct Vault : bench::BenchVault {
  Vault() : BenchVault("qm-export-bench") {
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
      for (int c = 0; c < kContexts; ++c) {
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

// Every context and its thoughts read with bare statements and written one file per context.
void bare_dump(qm::store::Store& store, const fs::path& out) {
  fs::create_directories(out);
  qm::store::ReadLock lock(store);
  auto contexts = lock.conn().prepare("SELECT id, title FROM contexts");
  auto entries = lock.conn().prepare("SELECT kind, body FROM entries WHERE context_id = ?1");
  if (!contexts.ok() || !entries.ok()) std::abort();
  int n = 0;
  while (true) {
    auto row = contexts->step();
    if (!row.ok() || !row.value()) break;
    const std::string id = contexts->text(0).value();
    std::string page = "# " + contexts->text(1).value() + "\n\n";
    if (!entries->reset().ok() || !entries->bind_all({id}).ok()) std::abort();
    while (true) {
      auto e = entries->step();
      if (!e.ok() || !e.value()) break;
      page += "- " + entries->text(1).value() + "\n";
    }
    std::ofstream(out / (std::to_string(n++) + ".md"), std::ios::binary) << page;
  }
}

void BM_MarkdownExport(benchmark::State& state) {
  Vault v;
  double ours = 0, reference = 0;
  for (auto _ : state) {
    const fs::path target = v.dir / "export";
    auto t0 = Clock::now();
    auto made = qm::services::export_markdown_folder(v.store, target);
    const double o = ms_since(t0);
    if (!made.ok() || !made.value().skipped.empty()) std::abort();
    ours += o;
    fs::remove_all(target);

    const fs::path copy = v.dir / "reference";
    fs::create_directories(copy);
    auto t1 = Clock::now();
    const std::string cmd = "cp -r '" + v.store.attachments_dir.string() + "' '" +
                            (copy / "attachments").string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    bare_dump(v.store, copy / "rows");
    reference += ms_since(t1);
    fs::remove_all(copy);
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
}
BENCHMARK(BM_MarkdownExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
