// One tool call of an outside AI client: the client's actor, the client and its shared contexts
// read afresh in every call, the "ok" row with the call and the "refused" row after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/json.h"
#include "services/contexts/context_service.h"
#include "services/mcp/client_registry.h"
#include "services/mcp/dispatch.h"
#include "tests/local_api/client_fixture.h"

namespace qm::services::mcp {
namespace {

// Runs single tool calls through call_mcp_tool for one registered client and compares each answer
// with the rows in the access log. The fixture holds one context the client can read and one it
// can't. Tests change the sharing state between calls, through service functions or plain SQL, so
// an answer kept from an earlier call would fail them. SetUp has to fill the ids before call(),
// log() and lists() are of use.
class ToolDispatchTest : public test::ClientVaultTest {
 protected:
  void SetUp() override {
    test::ClientVaultTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the lines below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    client_ = add("Desk").id;
    shared_ = context("Shared", true);
    unshared_ = context("Switched off", false);
  }
  // The parsed value is taken unchecked, so `args` must be valid JSON. Arguments that the tool
  // itself rejects are fine and come back as an error result.
  CoreResult<std::string> call(const std::string& tool, const std::string& args = "{}") {
    return call_mcp_tool(*store_, client_, tool, json::parse_strict(args).value());
  }
  // "tool outcome subjects" of every row, oldest first.
  std::string log() {
    std::string out;
    auto rows = read_access_log(*store_, std::nullopt, 100);
    EXPECT_TRUE(rows.ok());
    // Rows arrive newest first, so walking them backwards gives the order of the calls.
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      out += it->tool + " " + it->outcome;
      for (const std::string& s : it->subjects) out += " " + s;
      out += "\n";
    }
    return out;
  }
  bool lists(const std::string& id) {
    auto r = call("list_contexts");
    EXPECT_TRUE(r.ok()) << r.error().message();
    // A failed call has already failed the test above; the false here only keeps `r` from being
    // read without a value.
    return r.ok() && r->find(id) != std::string::npos;
  }

  std::string client_, shared_, unshared_;
};

TEST_F(ToolDispatchTest, ACallIsLoggedWithItsOutcome) {
  ASSERT_TRUE(call("list_contexts").ok());
  // The context exists, yet the code is not_found, so the answer doesn't tell the client that
  // there is such a context.
  auto hidden = call("read_context", R"({"id":")" + unshared_ + R"("})");
  ASSERT_FALSE(hidden.ok());
  EXPECT_EQ(hidden.error().code(), std::string("not_found"));
  auto shouted = call("LIST_CONTEXTS");
  ASSERT_FALSE(shouted.ok());
  EXPECT_EQ(shouted.error().message(), "invalid input: unknown tool: LIST_CONTEXTS");
  const std::string long_id(200, 'x');
  ASSERT_FALSE(call("read_context", R"({"id":")" + long_id + R"("})").ok());
  ASSERT_FALSE(call("search", R"({"query":"a","anything":1})").ok());
  // Five calls leave five rows. A refused read still names the id it asked for, cut from 200
  // characters to 80 plus "…", while an unknown tool or a rejected argument has no subject.
  EXPECT_EQ(log(), "list_contexts ok " + shared_ + "\nread_context refused " + unshared_ +
                       "\nLIST_CONTEXTS refused\nread_context refused " + std::string(80, 'x') +
                       "…\nsearch refused\n");
}

TEST_F(ToolDispatchTest, WhatAClientMayReadIsDecidedAtEveryCall) {
  EXPECT_TRUE(lists(shared_));
  EXPECT_FALSE(lists(unshared_));
  ASSERT_TRUE(exclude_client_context(*store_, client_, shared_).ok());
  EXPECT_FALSE(lists(shared_));
  ASSERT_TRUE(include_client_context(*store_, client_, shared_).ok());
  EXPECT_TRUE(lists(shared_));
  exec("UPDATE contexts SET archived_at = 5 WHERE id = ?1", {shared_});
  EXPECT_FALSE(lists(shared_));
  exec("UPDATE contexts SET archived_at = NULL WHERE id = ?1", {shared_});
  exec("UPDATE context_ai_policy SET enabled = 0 WHERE context_id = ?1", {shared_});
  EXPECT_FALSE(lists(shared_));
}

TEST_F(ToolDispatchTest, AContextNoLongerSharedIsRefusedWithARefusedRow) {
  struct Case {
    std::string name;
    std::function<void()> change;
  } cases[] = {
      {"AI switched off",
       [&] { exec("UPDATE context_ai_policy SET enabled = 0 WHERE context_id = ?1", {shared_}); }},
      {"archived", [&] { exec("UPDATE contexts SET archived_at = 5 WHERE id = ?1", {shared_}); }},
      {"excluded", [&] { ASSERT_TRUE(exclude_client_context(*store_, client_, shared_).ok()); }},
  };
  for (const Case& c : cases) {
    // The read must succeed first: it shows that the last case was undone and that the refusal
    // below comes from this change alone.
    ASSERT_TRUE(call("read_context", R"({"id":")" + shared_ + R"("})").ok()) << c.name;
    c.change();
    auto r = call("read_context", R"({"id":")" + shared_ + R"("})");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code(), std::string("not_found")) << c.name;
    auto last = read_access_log(*store_, std::nullopt, 1);
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->at(0).outcome, "refused") << c.name;
    EXPECT_EQ(last->at(0).subjects, std::vector<std::string>{shared_}) << c.name;
    // Back as it was for the next case.
    exec("UPDATE context_ai_policy SET enabled = 1 WHERE context_id = ?1", {shared_});
    exec("UPDATE contexts SET archived_at = NULL WHERE id = ?1", {shared_});
    // Runs after every case, so including a context that was not excluded has to succeed too.
    ASSERT_TRUE(include_client_context(*store_, client_, shared_).ok());
  }
}

TEST_F(ToolDispatchTest, ARemovedClientIsRefusedAndStillLogged) {
  ASSERT_TRUE(remove_ai_client(*store_, client_).ok());
  auto r = call("list_contexts");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "not allowed: this client is not registered with Quillmere, or it was removed");
  EXPECT_EQ(log(), "list_contexts refused\n");
  // An id that names no client leaves no row.
  EXPECT_FALSE(call_mcp_tool(*store_, "stranger", "list_contexts", json::Value::object()).ok());
  // Still the removed client's single row; the stranger's call added none.
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_client_access_log"), 1);
}

TEST_F(ToolDispatchTest, WhileClosingNothingIsAnsweredOrLogged) {
  store_->shared->closing = true;
  auto r = call("list_contexts");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "invalid input: Quillmere is closing and is not saving anything new");
  store_->shared->closing = false;
  // Unlike a removed client's call, one refused during closing leaves no row.
  EXPECT_EQ(scalar("SELECT count(*) FROM ai_client_access_log"), 0);
}

TEST_F(ToolDispatchTest, TheClientsWritesCarryItsOwnActor) {
  EXPECT_EQ(client_actor("abc").identity, "mcp:abc");
  EXPECT_EQ(client_actor("abc").kind, store::ActorKind::Integration);
  // The identity keeps the first line only, and at most 120 characters of the id before "…"; the
  // "mcp:" prefix is not counted in the 120.
  EXPECT_EQ(client_actor("one\ntwo").identity, "mcp:one");
  EXPECT_EQ(client_actor(std::string(130, 'c')).identity, "mcp:" + std::string(120, 'c') + "…");
}

}  // namespace
}  // namespace qm::services::mcp
