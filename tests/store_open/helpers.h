#pragma once
// Shared pieces of the vault-opening suites: temporary folders and plain-SQL access to vaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/connection.h"
#include "store/migrate.h"
#include "store/store.h"

namespace qm::store::testing {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qm-store-open-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// The names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> list_dir(const fs::path& p) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A plain read-write connection, as a test sets a vault up outside the store.
inline Connection raw_open(const fs::path& db) {
  auto c = Connection::open(db.native(), kOpenWrite);
  EXPECT_TRUE(c.ok()) << c.error().message();
  return std::move(c).value();
}

inline void exec(Connection& c, const std::string& sql) {
  auto st = c.exec_batch(sql);
  ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << sql;
}

inline int64_t scalar(Connection& c, const std::string& sql) {
  auto v = query_i64(c, sql);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message()) << "\n" << sql;
  return v.ok() ? v.value() : -1;
}

inline std::string text_of(Connection& c, const std::string& sql) {
  auto v = query_text(c, sql);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message()) << "\n" << sql;
  return v.ok() ? v.value() : std::string();
}

// Builds a vault database at exactly `version` with the real migration scripts.
inline void build_vault_at(const fs::path& db, int64_t version) {
  Connection c = raw_open(db);
  auto st = migrate_to(c, "fixture-device", version);
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_EQ(scalar(c, "PRAGMA user_version"), version);
}

// The vault database inside a vault folder (created).
inline fs::path vault_db(const fs::path& vault_dir) {
  fs::create_directories(vault_dir);
  return vault_dir / kDatabaseFileName;
}

}  // namespace qm::store::testing
