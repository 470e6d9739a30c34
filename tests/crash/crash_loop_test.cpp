// Starts qm-dispatch, writes as fast as it answers, kills it with SIGKILL at a random moment
// (often with a write still in flight), and checks the vault file: every write that was
// acknowledged is there, and the integrity, foreign-key and full-text checks all pass. Then the
// next cycle starts the program on the same folder again.
//
// QM_CRASH_CYCLES sets the number of cycles (scripts/soak); without it the loop runs for
// QM_CRASH_SECONDS (default 30). QM_CRASH_SEED repeats a run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "commands/dispatch_process.h"
#include "json/json.h"
#include "support/files.h"

namespace qm {
namespace {

using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// One SQLite connection to the vault file, opened while no program has it.
class VaultFile {
 public:
  explicit VaultFile(const std::filesystem::path& db) {
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~VaultFile() { sqlite3_close_v2(db_); }

  // Every row's first column as text.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    return out;
  }
  // Runs a statement for its effect; the error text when it fails.
  std::string run(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    std::string out = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The acknowledged writes so far: contexts by title, Inbox tasks by text.
struct Acknowledged {
  std::vector<std::string> contexts;
  std::vector<std::string> captures;
};

void check_vault(const std::filesystem::path& db, const Acknowledged& acked, long cycle) {
  // A kill during the very first start-up may come before the vault file exists.
  if (!std::filesystem::exists(db)) {
    EXPECT_TRUE(acked.contexts.empty() && acked.captures.empty()) << "cycle " << cycle;
    return;
  }
  VaultFile f(db);
  EXPECT_EQ(f.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"})
      << "cycle " << cycle;
  EXPECT_TRUE(f.column("SELECT \"table\" FROM pragma_foreign_key_check").empty())
      << "cycle " << cycle;
  for (const std::string& t : f.column("SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                                       "sql LIKE 'CREATE VIRTUAL TABLE%USING fts5%'")) {
    EXPECT_EQ(f.run("INSERT INTO " + t + "(" + t + ") VALUES('integrity-check')"), "")
        << t << ", cycle " << cycle;
  }
  auto missing = [&](const std::vector<std::string>& want, const std::string& sql) {
    auto have = f.column(sql);
    std::sort(have.begin(), have.end());
    size_t lost = 0;
    for (const auto& w : want) lost += !std::binary_search(have.begin(), have.end(), w);
    return lost;
  };
  EXPECT_EQ(missing(acked.contexts, "SELECT title FROM contexts"), 0u) << "cycle " << cycle;
  EXPECT_EQ(missing(acked.captures, "SELECT body FROM captures"), 0u) << "cycle " << cycle;
}

TEST(CrashLoop, KilledMidWriteLosesNoAcknowledgedWrite) {
  const long cycles = env_number("QM_CRASH_CYCLES", 0);
  const auto budget = std::chrono::seconds(env_number("QM_CRASH_SECONDS", 30));
  const unsigned seed = static_cast<unsigned>(env_number("QM_CRASH_SEED", std::random_device{}()));
  std::printf("crash loop seed %u (QM_CRASH_SEED repeats it)\n", seed);
  std::mt19937 rng(seed);

  test::TempDir dir;
  const std::filesystem::path db = dir.path() / "vault" / "kestrow.db";
  Acknowledged acked;
  const auto started = Clock::now();
  long cycle = 0, writes = 0;
  for (; cycles > 0 ? cycle < cycles : Clock::now() - started < budget; ++cycle) {
    test::DispatchProcess p(dir.path());
    // Write for a random while, then send one more and kill after a random few microseconds,
    // so that the kill lands before, inside or after that last write's transaction.
    const auto until = Clock::now() + std::chrono::milliseconds(rng() % 400);
    bool alive = true;
    for (long n = 0; alive; ++n) {
      const bool context = n % 2 == 0;
      const std::string mark = "k" + std::to_string(cycle) + "-" + std::to_string(n);
      p.send_line(
          context ? R"({"id":1,"cmd":"context_create","args":{"input":{"title":")" + mark + "\"}}}"
                  : R"({"id":2,"cmd":"capture_create","args":{"input":{"text":")" + mark + "\"}}}");
      if (Clock::now() >= until) {
        ::usleep(rng() % 3000);
        p.kill_now();
        break;
      }
      for (;;) {
        auto reply = p.next_json();
        if (!reply) {
          ADD_FAILURE() << "cycle " << cycle << ": no answer to a write";
          alive = false;
          break;
        }
        if (!reply->contains("id")) continue;  // a change event
        ASSERT_EQ((*reply)["ok"], true) << json::dump(*reply);
        (context ? acked.contexts : acked.captures).push_back(mark);
        ++writes;
        break;
      }
    }
    if (HasFailure()) break;
    check_vault(db, acked, cycle);
    if (HasFailure()) break;
  }
  std::printf("%ld cycles, %ld acknowledged writes\n", cycle, writes);
  EXPECT_GT(writes, 0);
}

}  // namespace
}  // namespace qm
