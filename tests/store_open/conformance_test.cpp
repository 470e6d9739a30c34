// A refused vault is left exactly as it was found, also when it is in write-ahead-log mode,
// where merely reading it makes SQLite create the log and shared-memory files beside it.
#include <gtest/gtest.h>

#include <map>

#include "helpers.h"

namespace qm::store {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every file under `root` with its bytes.
std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_regular_file() ? testing::read_file(e.path()) : "<dir>";
  }
  return out;
}

struct WalRefusal {
  const char* name;
  int64_t version;
  const char* setup_sql;
  CoreErrorKind kind;
};

class WalModeRefusals : public ::testing::TestWithParam<WalRefusal> {
 protected:
  // A vault at `version` in WAL mode, closed cleanly (so no log files remain).
  fs::path make_vault(const fs::path& data) {
    fs::path db = testing::vault_db(data / "vault");
    testing::build_vault_at(db, GetParam().version);
    Connection c = testing::raw_open(db);
    testing::exec(c, "PRAGMA journal_mode = WAL");
    testing::exec(c, GetParam().setup_sql);
    return db;
  }
};

TEST_P(WalModeRefusals, LeaveNoLogFilesBehind) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path db = make_vault(data);
  auto before = files_under(data);
  ASSERT_EQ(before.count("vault/kestrow.db-wal"), 0u);

  auto opened = open_store(data / "vault", "d");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, GetParam().kind) << opened.error().message();
  EXPECT_EQ(files_under(data), before);
}

TEST_P(WalModeRefusals, KeepTheLogFilesOfAnotherConnection) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path db = make_vault(data);
  // Another program holds the vault open: its log files are not the probe's to remove.
  Connection other = testing::raw_open(db);
  testing::exec(other, "CREATE TABLE held (x INTEGER); INSERT INTO held VALUES (1)");
  ASSERT_TRUE(fs::exists(db.native() + "-wal"));
  ASSERT_TRUE(fs::exists(db.native() + "-shm"));

  auto opened = open_store(data / "vault", "d");
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(fs::exists(db.native() + "-wal"));
  EXPECT_TRUE(fs::exists(db.native() + "-shm"));
  EXPECT_EQ(testing::scalar(other, "SELECT COUNT(*) FROM held"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Vaults, WalModeRefusals,
    ::testing::Values(
        WalRefusal{"newer_version", 27, "PRAGMA user_version = 28", CoreErrorKind::VaultTooNew},
        WalRefusal{"test_build", 12, "CREATE TABLE ai_sessions (id TEXT)", CoreErrorKind::Invalid}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::store
