// The access log's rows: the tool name as the client sent it, cut to its first line, and the
// subjects as a JSON array; the table refuses changes.
#include "services/mcp/access_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/mcp_fixture.h"

namespace qm::services::testing {
namespace {

class AccessLogTest : public McpTest {
 protected:
  std::string log(const std::string& tool, const std::vector<std::string>& subjects,
                  mcp::AccessOutcome outcome) {
    auto r = store::write_tx(*store_, [&](store::Tx& tx) {
      return mcp::log_client_access(tx, client_, tool, subjects, outcome);
    });
    EXPECT_TRUE(r.ok()) << r.error().message();
    return text(
               "SELECT tool || '|' || subjects || '|' || outcome || '|' || at FROM "
               "ai_client_access_log ORDER BY rowid DESC LIMIT 1")
        .value_or("");
  }
};

TEST_F(AccessLogTest, RowsHoldTheToolsFirstLineAndTheSubjects) {
  set_clock(777);
  const struct {
    std::string tool;
    std::vector<std::string> subjects;
    mcp::AccessOutcome outcome;
    std::string row;
  } cases[] = {
      {"search", {}, mcp::AccessOutcome::Ok, "search|[]|ok|777"},
      {"read_context",
       {"c1", "c\"2"},
       mcp::AccessOutcome::Refused,
       R"(read_context|["c1","c\"2"]|refused|777)"},
      {std::string(61, 't'), {}, mcp::AccessOutcome::Ok, std::string(60, 't') + "…|[]|ok|777"},
      {"\n  \n  list_contexts \nsecond line",
       {},
       mcp::AccessOutcome::Ok,
       "list_contexts|[]|ok|777"},
  };
  for (const auto& c : cases) EXPECT_EQ(log(c.tool, c.subjects, c.outcome), c.row) << c.tool;
  EXPECT_EQ(changes(), 0);  // the log records no change of its own
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_client_access_log WHERE client_id = ?1", {client_}), 4);
}

}  // namespace
}  // namespace qm::services::testing
