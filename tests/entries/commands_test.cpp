// The thought, link, highlight, stream and revision commands through the real command table,
// with the JSON a page sends and the exact JSON it gets back.
#include <gtest/gtest.h>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "json/json.h"
#include "runtime/headless_shell.h"
#include "services/contexts/context_service.h"
#include "store/store.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

// Gives each test a store whose clock stands at 1234 and one context titled Work. With the time
// fixed, ids are the only part of a reply that cannot be written down beforehand, so tests read
// them from the reply and build the exact expected JSON around them.
class EntryCommandsTest : public test::AppTest {
 protected:
  void SetUp() override {
    test::AppTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only. Without this check the
    // lines below would go on to use a store that may not have been set up.
    if (HasFatalFailure()) return;
    // Set before the context is created, so that whatever the tests write from here on carries the
    // same time.
    store_->shared->clock_override = 1234;
    auto ctx = services::create_context(*store_, {"Work", {}, {}, {}});
    ASSERT_TRUE(ctx.ok());
    ctx_ = ctx->id;
  }

  // The exact JSON of a new thought of this test's context at the test's clock.
  std::string new_entry_json(const std::string& id, const std::string& kind,
                             const std::string& body, const std::string& parent = "null") {
    // The parts are pasted in without escaping, so body must hold no quotes, backslashes or
    // control characters. parent is raw JSON: either null or an id that already has its quotes.
    // The literals 1234, rev 1 and state open make this right only for a thought that has not been
    // changed since it was added.
    return R"({"id":")" + id + R"(","context_id":")" + ctx_ + R"(","kind":")" + kind +
           R"(","body":")" + body +
           R"(","rationale":"","state":"open","resolved_at":null,"created_at":1234,)"
           R"("updated_at":1234,"rev":1,"parent_id":)" +
           parent +
           R"(,"in_progress":false,"considered":false,"moved_to":null,"moved_at":null,)"
           R"("origin":{"kind":"user","identity":""},"highlights":[],"explorations":[]})";
  }

  std::string ctx_;
};

TEST_F(EntryCommandsTest, AThoughtAnswersItsEighteenKeysInOrder) {
  // The kind is sent as an object with a null value, {"question":null}, which is accepted like the
  // plain string used for the child below. The unknown key "extra" is ignored rather than refused.
  Reply added = call("entry_add", R"({"input":{"context_id":")" + ctx_ +
                                      R"(","kind":{"question":null},"body":"Why?","extra":1}})");
  ASSERT_EQ(added.kind, ReplyKind::Value) << added.body;
  // The id is new on each run, so it is read from the reply; the comparison after it then covers
  // the remaining keys and their order.
  std::string id = json::parse_strict(added.body).value()["id"];
  EXPECT_EQ(added.body, new_entry_json(id, "question", "Why?"));
  EXPECT_EQ(call("entry_list", R"({"context_id":")" + ctx_ + R"("})").body,
            "[" + new_entry_json(id, "question", "Why?") + "]");
  // The marked list wraps the same thought JSON together with its context's title and finished
  // state, which is null for a context still under way.
  EXPECT_EQ(call("entry_list_marked", "{}").body,
            R"([{"entry":)" + new_entry_json(id, "question", "Why?") +
                R"(,"context_title":"Work","context_finished":null}])");

  Reply child =
      call("entry_add", R"({"input":{"context_id":")" + ctx_ +
                            R"(","kind":"fact","body":"It is.","parent_id":")" + id + R"("}})");
  std::string child_id = json::parse_strict(child.body).value()["id"];
  // The parent must be passed with its quotes here, since the helper writes it as it stands.
  EXPECT_EQ(child.body, new_entry_json(child_id, "fact", "It is.", "\"" + id + "\""));
  EXPECT_EQ(call("entry_delete", R"({"id":")" + child_id + R"("})").body, "null");
}

// The ids "c" and "e" name nothing in the store, yet the replies speak of the argument, which
// shows that reading the arguments comes first. These refusals are plain text (ReplyKind::Text),
// unlike the service errors further down, which are JSON with a code and a message.
TEST_F(EntryCommandsTest, ArgumentsAreReadBeforeTheVault) {
  struct Case {
    const char* cmd;
    std::string body;
    std::string text;
  };
  // One row per kind of refusal: a missing field, an unknown variant of a kind, a fraction where
  // an integer is due, a negative number for an unsigned one, and an unknown variant nested two
  // levels down. The message names the top-level argument even for the nested one.
  const Case cases[] = {
      {"entry_add", R"({"input":{"context_id":"c","kind":"thought"}})",
       "invalid args `input` for command `entry_add`: missing field `body`"},
      {"entry_add", R"({"input":{"context_id":"c","kind":"note","body":"x"}})",
       "invalid args `input` for command `entry_add`: unknown variant `note`, expected one of "
       "`thought`, `observation`, `question`, `decision`, `insight`, `action`, `fact`"},
      {"entry_list_by_kind", R"({"limit":1.5})",
       "invalid args `limit` for command `entry_list_by_kind`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"highlight_add", R"({"entry_id":"e","start":-1,"end":2,"color":"blue"})",
       "invalid args `start` for command `highlight_add`: invalid value: integer `-1`, expected "
       "u64"},
      {"stream_page", R"({"query":{"context_id":"c","filter":{"levels":"some"}}})",
       "invalid args `query` for command `stream_page`: unknown variant `some`, expected one of "
       "`all`, `top`"},
  };
  for (const Case& c : cases) {
    Reply r = call(c.cmd, c.body);
    EXPECT_EQ(r.kind, ReplyKind::Text) << c.cmd;
    EXPECT_EQ(r.body, c.text) << c.cmd;
  }
  // A well-formed id of a context that does not exist gives an empty list and not a not_found
  // error.
  EXPECT_EQ(call("entry_list", R"({"context_id":"nothing"})").body, "[]");
}

TEST_F(EntryCommandsTest, LinksHighlightsAndPagesAnswerTheirJson) {
  std::string a = value_of("entry_add", R"({"input":{"context_id":")" + ctx_ +
                                            R"(","kind":"thought","body":"hello world"}})")["id"];
  std::string b = value_of("entry_add", R"({"input":{"context_id":")" + ctx_ +
                                            R"(","kind":"insight","body":"second"}})")["id"];
  // to_type uses the object form of a variant while from_type uses the string form; the reply
  // writes both as strings. The note is left out and comes back empty.
  Reply link = call("link_add", R"({"input":{"from_type":"entry","from_id":")" + a +
                                    R"(","to_type":{"entry":null},"to_id":")" + b +
                                    R"(","relation":"related"}})");
  ASSERT_EQ(link.kind, ReplyKind::Value) << link.body;
  std::string link_id = json::parse_strict(link.body).value()["id"];
  std::string link_json = R"({"id":")" + link_id + R"(","from_type":"entry","from_id":")" + a +
                          R"(","to_type":"entry","to_id":")" + b +
                          R"(","relation":"related","note":"","created_at":1234,)"
                          R"("origin":{"kind":"user","identity":""}})";
  EXPECT_EQ(link.body, link_json);
  // The link as a page shows it: the stored link plus both ends, where the label of these thoughts
  // is their body.
  std::string view = R"([{"link":)" + link_json + R"(,"from":{"entity_type":"entry","id":")" + a +
                     R"(","label":"hello world","context_id":")" + ctx_ +
                     R"(","kind":"thought"},"to":{"entity_type":"entry","id":")" + b +
                     R"(","label":"second","context_id":")" + ctx_ + R"(","kind":"insight"}}])";
  EXPECT_EQ(call("link_list_for_context", R"({"context_id":")" + ctx_ + R"("})").body, view);

  // The range is half open: in "hello world" the offsets 6 to 11 cover "world", which comes back
  // as quoted_text.
  Reply marked =
      call("highlight_add", R"({"entry_id":")" + a + R"(","start":6,"end":11,"color":"green"})");
  ASSERT_EQ(marked.kind, ReplyKind::Value) << marked.body;
  // The reply is an array of highlights even though one was added, hence the index before the id.
  std::string hid = json::parse_strict(marked.body).value()[0]["id"];
  std::string highlights = R"([{"id":")" + hid + R"(","entry_id":")" + a +
                           R"(","start":6,"end":11,"quoted_text":"world","color":"green",)"
                           R"("resolved":true,"created_at":1234}])";
  EXPECT_EQ(marked.body, highlights);

  // With a limit of 1 the page holds only the newest thought, b, and says that older ones exist.
  // The link is still listed although its other end, a, is not on the page.
  std::string page =
      call("stream_page", R"({"query":{"context_id":")" + ctx_ + R"(","limit":1}})").body;
  std::string first = new_entry_json(a, "thought", "hello world");
  // Puts the highlight into the JSON of a fresh thought; 15 is the length of "highlights":[] with
  // its quotes, colon and brackets.
  first.replace(first.find(R"("highlights":[])"), 15, R"("highlights":)" + highlights);
  EXPECT_EQ(page, R"({"entries":[)" + new_entry_json(b, "insight", "second") + R"(],"links":)" +
                      view + R"(,"older":true,"newer":false})");
  EXPECT_EQ(call("entry_threads", R"({"ids":[")" + a + R"("]})").body,
            R"({"threads":[{"root_id":")" + a + R"(","entries":[)" + first + R"(]}],"links":)" +
                view + "}");
  // An unknown id among those to remove is passed over and does not fail the call.
  EXPECT_EQ(call("highlight_remove", R"({"ids":[")" + hid + R"(","unknown"]})").body, "null");
  EXPECT_EQ(call("link_remove", R"({"id":")" + link_id + R"("})").body, "null");
  // The first removal answered null; repeating it finds no live link and answers not_found.
  EXPECT_EQ(call("link_remove", R"({"id":")" + link_id + R"("})").body,
            R"({"code":"not_found","message":"not found: link )" + link_id + R"("})");
  // The position is refused although the context "c" does not exist either. The reply is a service
  // error in JSON, not the plain text of an unreadable argument.
  EXPECT_EQ(call("stream_page", R"({"query":{"context_id":"c","around":"x"}})").body,
            R"({"code":"invalid","message":"invalid input: not a position in a stream: x"})");
}

TEST_F(EntryCommandsTest, StatesAnswersMovesAndRestoresAnswerTheThought) {
  std::string q = value_of("entry_add", R"({"input":{"context_id":")" + ctx_ +
                                            R"(","kind":"question","body":"Which?"}})")["id"];
  // Resolves the question and writes its answer in one call. The question's rev goes from 1 to 2
  // only, because the answer is a thought of its own.
  json::Value resolved = value_of(
      "entry_set_state",
      R"({"id":")" + q + R"(","entry_state":"resolved","answer":{"kind":"fact","body":"This."}})");
  EXPECT_EQ(resolved["state"], "resolved");
  EXPECT_EQ(resolved["resolved_at"], 1234);
  EXPECT_EQ(resolved["rev"], 2);
  EXPECT_EQ(
      call("entry_set_in_progress", R"({"id":")" + q + R"(","in_progress":true})").body,
      R"({"code":"invalid","message":"invalid input: only an action or question that is still open can be in progress"})");
  // The question is already resolved at this point and still takes a further answer.
  json::Value answer =
      value_of("entry_answer", R"({"question_id":")" + q + R"(","body":"Also that."})");
  EXPECT_EQ(answer["kind"], "thought");

  std::string other = value_of("context_create", R"({"input":{"title":"Other"}})")["id"];
  // The question was resolved before the move, but its copy in the other context starts out open.
  json::Value copy =
      value_of("entry_move", R"({"id":")" + q + R"(","to_context_id":")" + other + R"("})");
  EXPECT_EQ(copy["context_id"], other);
  EXPECT_EQ(copy["state"], "open");
  // Called with the id of the answer, not of the question, yet the thought that comes back is the
  // question, with its moved_to cleared.
  json::Value back =
      value_of("entry_restore_moved", R"({"id":")" + std::string(answer["id"]) + R"("})");
  EXPECT_EQ(back["id"], q);
  EXPECT_TRUE(back["moved_to"].is_null());

  // The expected rev is taken from the restored question, since the steps before have changed it;
  // a number that no longer matches the stored one is refused as a conflict.
  json::Value edited = value_of(
      "entry_update", R"({"id":")" + q + R"(","patch":{"body":"Which one?","expected_rev":)" +
                          std::to_string(int64_t(back["rev"])) + "}}");
  EXPECT_EQ(edited["body"], "Which one?");
  json::Value revisions =
      value_of("revision_list", R"({"entity_type":"entry","id":")" + q + R"("})");
  // The last element of the list is the earliest revision: restoring it brings back the body
  // "Which?" from before the edit.
  std::string first_revision = revisions[revisions.size() - 1]["id"];
  EXPECT_EQ(call("revision_restore", R"({"revision_id":")" + first_revision + R"("})").body,
            "null");
  EXPECT_EQ(value_of("entry_list", R"({"context_id":")" + ctx_ + R"("})")[0]["body"], "Which?");
  EXPECT_EQ(call("revision_restore", R"({"revision_id":"nope"})").body,
            R"({"code":"not_found","message":"not found: revision nope"})");
}

}  // namespace
}  // namespace qm::app
