// The JSON reader's failures, as they reach a command: the reader's own text, then its position
// as " at line L column C".
#include <gtest/gtest.h>

#include "store/revisions.h"
#include "vault_fixture.h"

namespace qm::store {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct BadData {
  const char* data;
  const char* position;  // expected tail of the message
};

class StoredDataFailures : public testing::VaultTest,
                           public ::testing::WithParamInterface<BadData> {};

TEST_P(StoredDataFailures, NameThePositionAfterTheReadersText) {
  const BadData& k = GetParam();
  exec(
      "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) "
      "VALUES ('r1', 'context', 'c1', 1, ?1, 'd', 1)",
      {std::string(k.data)});

  auto listed = revision_list_json(store, "context", "c1");
  ASSERT_FALSE(listed.ok());
  const std::string list_msg = listed.error().message();
  const std::string prefix = "database error: Conversion error from type Text at index: 5, ";
  EXPECT_EQ(list_msg.rfind(prefix, 0), 0u) << list_msg;
  EXPECT_TRUE(ends_with(list_msg, k.position)) << list_msg;
  EXPECT_EQ(list_msg.find("parse error"), std::string::npos) << list_msg;
  EXPECT_EQ(list_msg.find("json.exception"), std::string::npos) << list_msg;

  // A write whose latest revision cannot be read fails with the same text as a Json error.
  auto written = write_tx(store, [&](Tx& tx) -> CoreResult<bool> {
    return record_revision(tx, "context", "c1", 2, {{"title", "x"}});
  });
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "serialization error: " + list_msg.substr(prefix.size()));
}

INSTANTIATE_TEST_SUITE_P(Texts, StoredDataFailures,
                         ::testing::Values(BadData{"{\"a\":\"x\" ", " at line 1 column 10"},
                                           BadData{"{\"a\":\n\"x\",\n]", " at line 3 column 1"},
                                           BadData{"{} {}", " at line 1 column 4"}));

}  // namespace
}  // namespace qm::store
