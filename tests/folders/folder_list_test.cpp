// The folder list the context list is drawn from: live, not archived, by name without regard to
// ASCII case, ties by insertion order, every key of a folder written in its fixed order.
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/app_test.h"

namespace qm::test {
namespace {

class FolderListTest : public AppTest {};

TEST_F(FolderListTest, ListsLiveUnarchivedFoldersByNameThenInsertionOrder) {
  EXPECT_EQ(json::dump(value_of("folder_list")), "[]");
  exec(
      "INSERT INTO folders(id, parent_id, name, created_at, updated_at) VALUES "
      "('b', NULL, 'beta', 1, 2), ('a', NULL, 'Alpha', 3, 4), ('gone', NULL, 'Aardvark', 5, 6), "
      "('shelved', NULL, 'Archive me', 7, 8), ('child', 'a', 'Beta', 9, 10)");
  exec("UPDATE folders SET deleted_at = 11 WHERE id = 'gone'");
  exec("UPDATE folders SET archived_at = 12 WHERE id = 'shelved'");
  EXPECT_EQ(json::dump(value_of("folder_list")),
            R"([{"id":"a","parent_id":null,"name":"Alpha","created_at":3,"updated_at":4,)"
            R"("archived_at":null,"origin":{"kind":"user","identity":""}},)"
            R"({"id":"b","parent_id":null,"name":"beta","created_at":1,"updated_at":2,)"
            R"("archived_at":null,"origin":{"kind":"user","identity":""}},)"
            R"({"id":"child","parent_id":"a","name":"Beta","created_at":9,"updated_at":10,)"
            R"("archived_at":null,"origin":{"kind":"user","identity":""}}])");
}

}  // namespace
}  // namespace qm::test
