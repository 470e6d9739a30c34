// Whether a vault counts as untouched: any row in one of the six tables the user fills, or the
// tutorial's mark, makes it not fresh; taking the row away makes it fresh again.
#include "services/backup/vault_fresh.h"

#include <gtest/gtest.h>

#include <string>

#include "support/vault_test.h"

namespace qm::test {
namespace {

class VaultFreshTest : public VaultTest {
 protected:
  bool fresh() {
    auto r = services::vault_is_fresh(store());
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() && r.value();
  }
};

TEST_F(VaultFreshTest, AnyRowOfTheUsersTablesMakesTheVaultNotFresh) {
  // Each row stands alone, without the rows it would refer to.
  exec("PRAGMA foreign_keys = OFF");
  struct Case {
    const char* table;
    const char* insert;
  };
  const Case cases[] = {
      {"contexts",
       "INSERT INTO contexts(id, title, last_active_at, created_at, updated_at) "
       "VALUES ('c1', 'Work', 0, 0, 0)"},
      {"entries",
       "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) "
       "VALUES ('e1', 'c1', 'thought', 'x', 0, 0)"},
      {"captures",
       "INSERT INTO captures(id, raw_text, created_at, updated_at) VALUES ('k1', 'x', 0, 0)"},
      {"folders",
       "INSERT INTO folders(id, name, created_at, updated_at) VALUES ('f1', 'Folder', 0, 0)"},
      {"explorations", "INSERT INTO explorations(id, created_at, updated_at) VALUES ('n1', 0, 0)"},
      {"refs",
       "INSERT INTO refs(id, context_id, kind, locator, created_at, updated_at) "
       "VALUES ('r1', 'c1', 'url', 'https://example.org', 0, 0)"},
  };
  ASSERT_TRUE(fresh()) << "a new vault";
  for (const Case& c : cases) {
    exec(c.insert);
    EXPECT_FALSE(fresh()) << c.table;
    exec(std::string("DELETE FROM ") + c.table);
    EXPECT_TRUE(fresh()) << c.table << " emptied again";
  }
}

TEST_F(VaultFreshTest, TheTutorialsVaultIsNeverFresh) {
  exec("INSERT INTO app_meta(key, value) VALUES ('environment', 'tutorial')");
  EXPECT_FALSE(fresh());
  exec("UPDATE app_meta SET value = 'own' WHERE key = 'environment'");
  EXPECT_TRUE(fresh()) << "only the tutorial's mark counts";
}

}  // namespace
}  // namespace qm::test
