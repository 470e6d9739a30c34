// qm-dispatch killed with SIGKILL while it writes a Markdown export, again and again: whatever
// the moment, every export folder that can be found under its own name is whole (it has its
// README.md, written last). Then one more export runs to its end in the same folder.
//
// QM_CRASH_SECONDS bounds the loop (default 10); QM_CRASH_SEED repeats a run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "commands/dispatch_process.h"
#include "json/json.h"
#include "support/files.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kContexts = 300;
constexpr int kThoughtsPerContext = 40;

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// Contexts and thoughts enough for an export to take a while, written straight into the vault
// file while no program has it open.
void fill_vault(const fs::path& db) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string sql =
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kContexts) +
      ") INSERT INTO contexts (id, title, last_active_at, created_at, updated_at) "
      "SELECT 'ctx' || i, 'Context ' || i, i, i, i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kContexts * kThoughtsPerContext - 1) +
      ") INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) "
      "SELECT 'e' || i, 'ctx' || (i % " +
      std::to_string(kContexts) +
      " + 1), 'thought', 'A thought of some length, number ' || i, i, i FROM n;"
      "COMMIT;";
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close_v2(h);
}

// The answer to one export_markdown call: the export's root, or none.
std::optional<std::string> export_answer(test::DispatchProcess& p) {
  while (auto reply = p.next_json()) {
    if (!reply->contains("id")) continue;  // a change event
    if ((*reply)["ok"] != true) {
      ADD_FAILURE() << json::dump(*reply);
      return std::nullopt;
    }
    return (*reply)["value"].get<std::string>();
  }
  return std::nullopt;
}

// Every folder of `exports` that does not hide under a temporary name.
std::vector<fs::path> visible_exports(const fs::path& exports) {
  std::vector<fs::path> out;
  if (!fs::exists(exports)) return out;
  for (const auto& e : fs::directory_iterator(exports)) {
    if (!e.path().filename().string().starts_with(".")) out.push_back(e.path());
  }
  return out;
}

TEST(ExportKill, AnExportCutShortIsNeverFoundAsAFinishedOne) {
  const auto budget = std::chrono::seconds(env_number("QM_CRASH_SECONDS", 10));
  const unsigned seed = static_cast<unsigned>(env_number("QM_CRASH_SEED", std::random_device{}()));
  std::printf("export kill seed %u (QM_CRASH_SEED repeats it)\n", seed);
  std::mt19937 rng(seed);

  test::TempDir dir;
  const fs::path exports = dir.path() / "exports";
  { test::DispatchProcess(dir.path()).finish(); }
  fill_vault(dir.path() / "vault" / "kestrow.db");
  if (HasFatalFailure()) return;

  // How long one whole export takes here, so that the kills land all over it.
  auto full = [&] {
    test::DispatchProcess p(dir.path());
    const auto t0 = Clock::now();
    p.send_line(R"({"id":1,"cmd":"export_markdown","args":{}})");
    auto root = export_answer(p);
    const auto took = Clock::now() - t0;
    EXPECT_TRUE(root && fs::is_regular_file(fs::path(*root) / "README.md"));
    return std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  };
  const long long whole_us = std::max<long long>(full(), 1000);

  long cycles = 0;
  for (const auto started = Clock::now(); Clock::now() - started < budget; ++cycles) {
    test::DispatchProcess p(dir.path());
    p.send_line(R"({"id":1,"cmd":"export_markdown","args":{}})");
    ::usleep(static_cast<useconds_t>(rng() % (whole_us + whole_us / 4)));
    p.kill_now();
    for (const fs::path& f : visible_exports(exports)) {
      EXPECT_TRUE(fs::is_regular_file(f / "quillmere-export" / "README.md"))
          << f << " after cycle " << cycles;
    }
    if (HasFailure()) break;
  }
  // The kills must land inside exports for the loop to show anything.
  long cut_short = 0;
  for (const auto& e : fs::directory_iterator(exports)) {
    cut_short += e.path().filename().string().starts_with(".");
  }
  std::printf("%ld cycles, %ld exports cut short\n", cycles, cut_short);
  EXPECT_GT(cut_short, 0);
  EXPECT_GT(cycles, 0);
  full();
}

}  // namespace
}  // namespace qm
