// The title the capture bar shows for the active context: any context that is not deleted has
// one, archived or not; a deleted or unknown one has none.
#include "services/contexts/context_title.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/vault_test.h"

namespace qm::test {
namespace {

using ContextTitleTest = VaultTest;

TEST_F(ContextTitleTest, LiveContextsHaveATitleDeletedAndUnknownOnesDoNot) {
  exec(
      "INSERT INTO contexts(id, title, last_active_at, created_at, updated_at) VALUES "
      "('live', 'Plan', 0, 0, 0)");
  exec(
      "INSERT INTO contexts(id, title, last_active_at, created_at, updated_at, archived_at) "
      "VALUES ('archived', 'Old plan', 0, 0, 0, 5)");
  exec(
      "INSERT INTO contexts(id, title, last_active_at, created_at, updated_at, deleted_at) "
      "VALUES ('deleted', 'Gone', 0, 0, 0, 5)");
  struct Case {
    const char* id;
    const char* title;  // null: none
  };
  const Case cases[] = {
      {"live", "Plan"}, {"archived", "Old plan"}, {"deleted", nullptr}, {"unknown", nullptr}};
  for (const Case& c : cases) {
    auto r = services::live_context_title(store(), c.id);
    ASSERT_TRUE(r.ok()) << c.id << ": " << r.error().message();
    std::optional<std::string> expected;
    if (c.title) expected = c.title;
    EXPECT_EQ(r.value(), expected) << c.id;
  }
}

}  // namespace
}  // namespace qm::test
