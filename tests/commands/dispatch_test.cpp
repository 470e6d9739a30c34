// The command table and the store's commands, called through the real table with the JSON a
// page sends.
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "commands/command.h"
#include "runtime/headless_shell.h"
#include "store/changes.h"
#include "store/revisions.h"
#include "store/tx.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

// Pins the exact bytes a page gets back from the command layer, so a changed key order or wording
// fails here. The plain tests need no vault: they compare the command table with the list of known
// names, send near-miss names through the dispatcher and encode errors and values directly. The
// fixture tests first put changes or revisions into the open store inside a write transaction,
// then read them back as JSON through the real commands. Sequence numbers in the expected replies
// therefore depend on how many rows each test recorded before the call.
TEST(CommandTable, ListsEachOfTheNamesOnce) {
  auto names = all_command_names();
  ASSERT_EQ(names.size(), 161u);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (std::string_view n : names) {
    // The empty check stands apart because all_of is true for an empty range, so an empty name
    // would otherwise pass.
    EXPECT_TRUE(!n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || c == '_';
    })) << n;
  }
}

// A group that registers a misspelt name, or one name twice, builds a command no page can call.
TEST(CommandTable, EveryRegisteredNameIsAKnownOne) {
  auto names = all_command_names();
  std::set<std::string_view> listed(names.begin(), names.end());
  std::set<std::string_view> built;
  for (const auto& e : command_table().entries()) {
    EXPECT_TRUE(listed.count(e.name)) << "built but not one of the 161: " << e.name;
    // The second part of what insert returns is false when the name was already in the set, which
    // is how a double registration shows.
    EXPECT_TRUE(built.insert(e.name).second) << "built twice: " << e.name;
  }
  // Walks the names in list order rather than taking a set difference, since the comparison below
  // is between vectors and a sorted result would not match. A known name may still lack a command,
  // as long as it is reported as missing.
  std::vector<std::string_view> expected;
  for (std::string_view n : names) {
    if (!built.count(n)) expected.push_back(n);
  }
  auto missing = missing_command_names();
  EXPECT_EQ(missing, expected) << "the missing names, in table order";
  // The fixture tests below call these three, so they may not be among the missing names.
  for (const char* n : {"changes_since", "change_seq", "revision_list"}) {
    EXPECT_TRUE(command_table().find(n)) << n;
  }
}

TEST(CommandTable, NamesMatchWholeAndCaseSensitively) {
  HeadlessShell shell;
  AppHandle app(shell, 2);
  // Atomic because an answer may come from a pool thread rather than from this one.
  std::atomic<int> answers{0};
  for (const char* name :
       {"Change_seq", "change_seq ", "change_se", "change_seqq", "", "CHANGE_SEQ"}) {
    EXPECT_FALSE(
        dispatch_command(app, {name, false, "{}", "main"}, [&answers](Reply) { ++answers; }))
        << '"' << name << '"';
  }
  // The pool is joined before the count is read, so an answer given late by a worker would still
  // be counted.
  app.pool().join();
  EXPECT_EQ(answers.load(), 0) << "an unmatched name is released without an answer";
  // The name is put in as it came: its own trailing space and the one before "not found" make two.
  EXPECT_EQ(not_found_text("change_seq "), "Command change_seq  not found");
}

TEST(CommandErrors, EncodeCodeFirstWithTheDisplayText) {
  struct Case {
    CoreError error;
    const char* json;
  };
  // The code and the text prefix are separate: ai_destination_not_allowed reads "not allowed: ".
  // For vault_too_new the first number is the vault's version and the second the app's. The last
  // case shows that quotes in a message are escaped in the JSON.
  const Case cases[] = {
      {CoreError::not_found("revision r1"),
       R"({"code":"not_found","message":"not found: revision r1"})"},
      {CoreError::invalid("Quillmere is closing and is not saving anything new"),
       R"({"code":"invalid","message":"invalid input: Quillmere is closing and is not saving anything new"})"},
      {CoreError::ai_not_allowed("remote"),
       R"({"code":"ai_destination_not_allowed","message":"not allowed: remote"})"},
      {CoreError::vault_too_new(28, 27),
       R"({"code":"vault_too_new","message":"this vault was created by a newer version of Quillmere (it uses database version 28; this app understands up to version 27). Update the app to open it. Your data has not been changed."})"},
      {CoreError::db("revisions are append-only"),
       R"({"code":"database","message":"database error: revisions are append-only"})"},
      {CoreError::json("bad \"quote\""),
       R"({"code":"serialization","message":"serialization error: bad \"quote\""})"},
  };
  for (const Case& c : cases) {
    Reply r = reply_core_error(c.error);
    EXPECT_EQ(r.kind, ReplyKind::Error);
    EXPECT_EQ(r.body, c.json);
  }
  EXPECT_EQ(reply_error(shell_error("no window")).body,
            R"({"code":"shell","message":"no window"})");
  // Success without a value is JSON null and an integer is its bare digits. A failed status given
  // to reply_unit takes the same code and message form as reply_core_error.
  EXPECT_EQ(reply_unit(CoreStatus{}).body, "null");
  EXPECT_EQ(reply_i64(CoreResult<int64_t>(int64_t{-42})).body, "-42");
  EXPECT_EQ(reply_unit(CoreStatus(fail(CoreError::conflict("rev")))).body,
            R"({"code":"conflict","message":"conflict: rev"})");
}

// A vault opened on a temporary folder with AppState registered, as set-up leaves it.
class StoreCommandsTest : public test::AppTest {
 protected:
  // One write that records changes of the given (entity, id, op, rev).
  void write(std::vector<std::tuple<std::string, std::string, std::string, int64_t>> rows) {
    // All rows go into one transaction. QM_TRY leaves the lambda at the first row that fails, and
    // write_tx then hands that error back.
    auto st = store::write_tx(*store_, [&](store::Tx& tx) -> CoreStatus {
      for (auto& [entity, id, op, rev] : rows)
        QM_TRY(store::record_change(tx, entity, id, op, rev));
      return {};
    });
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
};

TEST_F(StoreCommandsTest, ChangeFeedAnswersThroughTheBridge) {
  EXPECT_EQ(call("change_seq", "{}").body, "0");
  EXPECT_EQ(call("changes_since", R"({"after":0})").body,
            R"({"seq":0,"first_seq":1,"events":[],"overflow":false})");

  // Three rows in two transactions: k1 put is 1, k2 put is 2 and k1 delete is 3, so the sequence
  // counts rows, not transactions.
  write({{"capture", "k1", "put", 1}, {"capture", "k2", "put", 1}});
  write({{"capture", "k1", "delete", 2}});
  EXPECT_EQ(call("change_seq", "{}").body, "3");

  // The unknown key is ignored. The two rows of k1 fold into a single "deleted" event with count
  // 1, so three rows give two events, and k1 stays ahead of k2 although its delete came last.
  Reply all = call("changes_since", R"({"after":0,"unused":true})");
  EXPECT_EQ(all.kind, ReplyKind::Value);
  EXPECT_EQ(
      all.body,
      R"({"seq":3,"first_seq":1,"events":[)"
      R"({"entity":"capture","op":"deleted","id":"k1","context_id":null,"parent_id":null,"ends":[],"count":1},)"
      R"({"entity":"capture","op":"created","id":"k2","context_id":null,"parent_id":null,"ends":[],"count":1}],"overflow":false})");
  // Asking from the newest number gives no events, and first_seq is one past the number asked for:
  // 4 after 3, as it was 1 after 0.
  EXPECT_EQ(call("changes_since", R"({"after":3})").body,
            R"({"seq":3,"first_seq":4,"events":[],"overflow":false})");
}

TEST_F(StoreCommandsTest, BridgeRefusesUnreadableArgumentsBeforeTheVault) {
  struct Case {
    const char* cmd;
    const char* body;
    const char* text;
  };
  // A missing key and an explicit null get different texts, and a numeric string is not converted
  // to a number. The last case gives a valid entity_type, so the complaint moves on to id.
  const Case cases[] = {
      {"changes_since", "{}",
       "invalid args `after` for command `changes_since`: command changes_since missing "
       "required key after"},
      {"changes_since", R"({"after":null})",
       "invalid args `after` for command `changes_since`: invalid type: null, expected i64"},
      {"changes_since", R"({"after":"3"})",
       "invalid args `after` for command `changes_since`: invalid type: string \"3\", expected "
       "i64"},
      {"revision_list", R"({"id":"x"})",
       "invalid args `entity_type` for command `revision_list`: command revision_list missing "
       "required key entity_type"},
      {"revision_list", R"({"entity_type":"thought","id":"x"})",
       "invalid args `entity_type` for command `revision_list`: unknown variant `thought`, "
       "expected one of `context`, `entry`, `capture`, `ref`, `checkpoint`, `exploration`, "
       "`exploration_note`"},
      {"revision_list", R"({"entity_type":"context"})",
       "invalid args `id` for command `revision_list`: command revision_list missing required "
       "key id"},
  };
  for (const Case& c : cases) {
    Reply r = call(c.cmd, c.body);
    // Argument errors are plain text, unlike the code and message object of a failed command.
    EXPECT_EQ(r.kind, ReplyKind::Text) << c.body;
    EXPECT_EQ(r.body, c.text);
  }
}

TEST_F(StoreCommandsTest, RevisionListAnswersTheHistoryNewestFirst) {
  // An id without history is an empty list, not an error.
  EXPECT_EQ(call("revision_list", R"({"entity_type":"context","id":"nothing"})").body, "[]");
  auto st = store::write_tx(*store_, [](store::Tx& tx) -> CoreStatus {
    QM_TRY(store::record_revision(tx, "ref", "r1", 1, {{"title", "one"}}));
    QM_TRY(store::record_revision(tx, "ref", "r1", 2, {{"title", "two"}}));
    return {};
  });
  ASSERT_TRUE(st.ok()) << st.error().message();
  Reply r = call("revision_list", R"({"entity_type":"ref","id":"r1"})");
  ASSERT_EQ(r.kind, ReplyKind::Value) << r.body;
  auto list = json::parse_strict(r.body);
  ASSERT_TRUE(list.ok());
  // Asserted, not expected, because the lines below index into the list.
  ASSERT_EQ(list->size(), 2u);
  // Revision 2 was recorded last and comes first.
  EXPECT_EQ((*list)[0]["rev"], 2);
  EXPECT_EQ(json::dump((*list)[0]["data"]), R"({"title":"two"})");
  // No actor was passed to record_revision, so this is the one filled in by default.
  EXPECT_EQ(json::dump((*list)[0]["actor"]), R"({"kind":"user","identity":""})");
}

TEST_F(StoreCommandsTest, ClosedVaultRefusesWritesWithTheClosingText) {
  // The write below is an ordinary one, so its failure can only come from the store being closed.
  store::close_store(*store_);
  auto st = store::write_tx(*store_, [](store::Tx& tx) -> CoreStatus {
    return store::record_change(tx, "capture", "k", "put", 1);
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(
      reply_core_error(st.error()).body,
      R"({"code":"invalid","message":"invalid input: Quillmere is closing and is not saving anything new"})");
  // Zero also shows that the refused write recorded no change.
  EXPECT_EQ(call("change_seq", "{}").body, "0") << "reads still answer";
}

}  // namespace
}  // namespace qm::app
