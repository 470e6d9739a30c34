// Captures: creation, progress, rewording, transcripts, filing, and dismissing, restoring and
// deleting groups of tasks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "inbox_fixture.h"

namespace qm::test {
namespace {

// A free function taking the base fixture, so that CaptureTest and RewordTest can both use it. The
// input is the text of a JSON object. It uses EXPECT because ASSERT needs a function returning
// void; after a failure it returns an empty id when the reply is not a JSON object.
std::string create(InboxTest& t, const std::string& input) {
  auto r = t.call("capture_create", "{\"input\":" + input + "}");
  EXPECT_EQ(r.kind, app::ReplyKind::Value) << r.body;
  auto v = json::parse_strict(r.body);
  return v.ok() && v->is_object() ? v.value()["id"].get<std::string>() : std::string();
}

class CaptureTest : public InboxTest {};

TEST_F(CaptureTest, CreatesWithEveryKeyInOrder) {
  auto c = value_of("capture_create", R"({"input":{"text":"  Call Sam  ","source":""}})");
  std::vector<std::string> keys;
  // The keys are gathered in the order they are met, so this comparison fails on a reordered key
  // as well as on a missing or extra one.
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "raw_text",
                                            "source",
                                            "input_mode",
                                            "audio_sha256",
                                            "audio_mime",
                                            "audio_ms",
                                            "transcript_engine",
                                            "during_context_id",
                                            "triage_state",
                                            "triaged_at",
                                            "created_at",
                                            "updated_at",
                                            "rev",
                                            "priority",
                                            "done_at",
                                            "in_progress",
                                            "parent_id",
                                            "position",
                                            "edited_text",
                                            "use_original",
                                            "text",
                                            "origin"}));
  EXPECT_EQ(c["raw_text"], "  Call Sam  ");  // stored as given
  // An empty source is a value and is kept; a null source, as in the last check of this test,
  // falls back to "app".
  EXPECT_EQ(c["source"], "");
  EXPECT_EQ(c["input_mode"], "text");
  EXPECT_EQ(c["triage_state"], "inbox");
  EXPECT_EQ(c["rev"], 1);
  EXPECT_EQ(c["origin"].dump(), R"({"kind":"user","identity":""})");
  EXPECT_EQ(value_of("capture_create", R"({"input":{"text":"x","source":null}})")["source"], "app");
}

TEST_F(CaptureTest, CreationRefusals) {
  // Despite its name, this capture is dismissed, not filed. What matters is that it has left the
  // Inbox, so it can no longer be given a subtask.
  const std::string filed = create(*this, R"({"text":"f"})");
  ASSERT_EQ(value_of("capture_dismiss", "{\"ids\":[\"" + filed + "\"]}"), 1);
  // The ids "p" and "c" do not exist, yet the errors are not "not found": the rules about
  // combining fields are applied before those ids are looked up. In the last case the audio gets
  // the blank text past "nothing to capture", and the filing rule then refuses it.
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {R"({"text":"   "})", "invalid: invalid input: nothing to capture"},
      {R"({"text":"a","parent_id":"p","context_id":"c"})",
       "invalid: invalid input: a subtask stays in the Inbox"},
      {R"({"text":"a","parent_id":"missing"})", "not_found: not found: capture missing"},
      {R"({"text":"a","parent_id":")" + filed + "\"}",
       "invalid: invalid input: only a task in the Inbox can be given a subtask"},
      {R"({"text":" ","audio_sha256":"ab","context_id":"c"})",
       "invalid: invalid input: a voice capture without text cannot be filed as an entry yet"},
  };
  for (const Case& c : cases) {
    const int64_t before = scalar("SELECT COUNT(*) FROM captures");
    EXPECT_EQ(error_of("capture_create", "{\"input\":" + c.input + "}"), c.error) << c.input;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM captures"), before) << c.input;
  }
  // An unknown input_mode gets a Text reply rather than an Error with a code.
  EXPECT_EQ(call("capture_create", R"({"input":{"text":"a","input_mode":"typed"}})").kind,
            app::ReplyKind::Text);
}

// Audio makes the capture a voice one even though input_mode is not given. Whether it can still be
// transcribed depends on the stored text being exactly empty: two spaces count as text, "" does
// not.
TEST_F(CaptureTest, VoiceCaptureGetsItsTranscriptOnce) {
  auto c =
      value_of("capture_create", R"({"input":{"text":"  ","audio_sha256":"ab","audio_ms":9}})");
  EXPECT_EQ(c["input_mode"], "voice");
  EXPECT_EQ(c["raw_text"], "  ");
  const std::string id = c["id"];
  // The blank words were stored as given, so this capture already has text.
  EXPECT_EQ(error_of("capture_set_transcript", R"({"id":")" + id + R"(","text":"hi"})"),
            "invalid: invalid input: only a voice capture without text can be transcribed");
  const std::string typed = create(*this, R"({"text":"typed"})");
  EXPECT_EQ(error_of("capture_set_transcript", R"({"id":")" + typed + R"(","text":"hi"})"),
            "invalid: invalid input: only a voice capture without text can be transcribed");

  // With truly empty text the roles swap: an edit is refused, since there are no words to reword,
  // and a transcript is accepted.
  const std::string empty = create(*this, R"({"text":"","audio_sha256":"cd"})");
  EXPECT_EQ(error_of("capture_edit", R"({"id":")" + empty + R"(","text":"x"})"),
            "invalid: invalid input: this voice note has no text yet");
  EXPECT_EQ(error_of("capture_set_transcript", R"({"id":")" + empty + R"(","text":" "})"),
            "invalid: invalid input: transcription is empty");
  // The transcript is stored untrimmed, though a blank one was refused just before. Rev 2 directly
  // follows the creation's rev 1, so neither refused attempt touched the row.
  auto t = value_of("capture_set_transcript",
                    R"({"id":")" + empty + R"(","text":" said this ","engine":"whisper"})");
  EXPECT_EQ(t["raw_text"], " said this ");
  EXPECT_EQ(t["transcript_engine"], "whisper");
  EXPECT_EQ(t["rev"], 2);
  // The first transcript filled the text, so a second one meets the same refusal as a typed
  // capture.
  EXPECT_EQ(error_of("capture_set_transcript", R"({"id":")" + empty + R"(","text":"again"})"),
            "invalid: invalid input: only a voice capture without text can be transcribed");
}

TEST_F(CaptureTest, StepsAndTheStar) {
  const std::string id = create(*this, R"({"text":"task"})");
  auto upd = [&](const std::string& patch) {
    return value_of("capture_update", R"({"id":")" + id + R"(","patch":)" + patch + "}");
  };
  auto done = upd(R"({"step":"done"})");
  ASSERT_TRUE(done["done_at"].is_number());
  EXPECT_EQ(done["rev"], 2);
  // Counted after the first real change. Setting a step and a star that already hold, or sending
  // an empty patch, must add no log row, leave the rev at 2 and keep the original done_at.
  const int64_t changes = change_count();
  auto again = upd(R"({"step":"done","priority":false})");
  EXPECT_EQ(again["done_at"], done["done_at"]);
  EXPECT_EQ(again["rev"], 2);
  EXPECT_EQ(upd("{}")["rev"], 2);
  EXPECT_EQ(change_count(), changes);
  // Being done and being in progress exclude each other, so going back to work clears done_at.
  auto going = upd(R"({"step":"in_progress"})");
  EXPECT_TRUE(going["done_at"].is_null());
  EXPECT_EQ(going["in_progress"], true);

  ASSERT_EQ(value_of("capture_dismiss", "{\"ids\":[\"" + id + "\"]}"), 1);
  // The star can still be changed after the task is dismissed. The step cannot, but "in_progress"
  // is accepted because it is the step the task already has; "done" would be a real change and is
  // refused.
  EXPECT_EQ(upd(R"({"priority":true})")["priority"], true);
  EXPECT_EQ(upd(R"({"step":"in_progress"})")["in_progress"], true);
  EXPECT_EQ(error_of("capture_update", R"({"id":")" + id + R"(","patch":{"step":"done"}})"),
            "invalid: invalid input: only a task in the Inbox can change how far it has got");
}

TEST_F(CaptureTest, UpdateManyIsAllOrNothing) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(create(*this, "{\"text\":\"t" + std::to_string(i) + "\"}"));
  // The deleted task is fourth of five, so three valid ones come before it. If the command saved
  // as it went, those three would be starred when it failed, and the count of zero below would not
  // hold.
  ASSERT_EQ(value_of("capture_delete", "{\"ids\":[\"" + ids[3] + "\"]}"), 1);
  std::string list = "[\"" + ids[0] + "\",\"" + ids[1] + "\",\"" + ids[2] + "\",\"" + ids[3] +
                     "\",\"" + ids[4] + "\"]";
  EXPECT_EQ(error_of("capture_update_many", "{\"ids\":" + list + ",\"patch\":{\"priority\":true}}"),
            "not_found: not found: capture " + ids[3]);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM captures WHERE priority = 1"), 0);
  // The first id is given twice but counted once, so the answer is 2 and not 3.
  std::string two = "[\"" + ids[0] + "\",\"" + ids[0] + "\",\"" + ids[1] + "\"]";
  EXPECT_EQ(value_of("capture_update_many", "{\"ids\":" + two + ",\"patch\":{\"priority\":true}}"),
            2);
}

// One rewording of a capture whose original text is "Buy milk", with what should be seen
// afterwards.
struct RewordCase {
  const char* name;
  std::optional<std::string> first;  // a rewording made before the one under test
  std::string text;
  // The wording the caller believes is shown now; without it, no check for a change made elsewhere
  // is asked for.
  std::optional<std::string> expected;
  std::string outcome;  // the shown text afterwards, or "code: message"
  // The edited_text expected after a success, with nullopt standing for null. It is not looked at
  // when the rewording is refused.
  std::optional<std::string> edited;
};

class RewordTest : public InboxTest, public ::testing::WithParamInterface<RewordCase> {};

// Runs each case on a fresh capture: an optional earlier rewording, then the one under test. The
// reply's kind picks the path, and a refusal compared with a shown text, or the reverse, fails on
// the outcome.
TEST_P(RewordTest, Rewords) {
  const RewordCase& c = GetParam();
  const std::string id = create(*this, R"({"text":"Buy milk"})");
  // The texts go through json::dump so they are quoted and escaped, and "expected" is left out
  // altogether when the case has none.
  auto edit = [&](const std::string& text, const std::optional<std::string>& expected) {
    std::string body = R"({"id":")" + id + R"(","text":)" + json::dump(json::Value(text));
    if (expected) body += R"(,"expected":)" + json::dump(json::Value(*expected));
    return body + "}";
  };
  if (c.first) {
    ASSERT_EQ(call("capture_edit", edit(*c.first, std::nullopt)).kind, app::ReplyKind::Value);
  }
  // Read after the earlier rewording, so that a later difference could only come from the edit
  // under test.
  const int64_t rev = scalar("SELECT rev FROM captures WHERE id = ?1", {id});
  app::Reply r = call("capture_edit", edit(c.text, c.expected));
  if (r.kind == app::ReplyKind::Error) {
    // The refused edit is sent again to get its "code: message" form. The rev must still be the
    // earlier one after both attempts.
    EXPECT_EQ(error_of("capture_edit", edit(c.text, c.expected)), c.outcome);
    EXPECT_EQ(scalar("SELECT rev FROM captures WHERE id = ?1", {id}), rev);
    return;
  }
  auto v = json::parse_strict(r.body).value();
  EXPECT_EQ(v["text"], c.outcome);
  EXPECT_EQ(v["raw_text"], "Buy milk");
  EXPECT_EQ(
      v["edited_text"].is_null() ? std::nullopt : std::optional<std::string>(v["edited_text"]),
      c.edited);
}

// The two stale cases differ in one point. With "Buy oat milk" shown, "Buy soy milk" against an
// expected "Buy milk" is a conflict, but " Buy oat milk " trims to what is already shown and
// succeeds whatever was expected. Going back to the captured words stores null as the rewording
// instead of a copy of the original.
INSTANTIATE_TEST_SUITE_P(
    Wordings, RewordTest,
    ::testing::Values(
        RewordCase{"NewWordsTrimmed", std::nullopt, "  Buy oat milk ", std::nullopt, "Buy oat milk",
                   "Buy oat milk"},
        RewordCase{"MatchingExpected", std::nullopt, "Buy oat milk", "Buy milk", "Buy oat milk",
                   "Buy oat milk"},
        RewordCase{"StaleExpectedConflicts", "Buy oat milk", "Buy soy milk", "Buy milk",
                   "conflict: conflict: this task's text was changed elsewhere", std::nullopt},
        RewordCase{"StaleExpectedButSameWordsIsUnchanged", "Buy oat milk", " Buy oat milk ",
                   "something else", "Buy oat milk", "Buy oat milk"},
        RewordCase{"CapturedWordsAgainDropTheRewording", "Buy oat milk", "  Buy milk  ",
                   std::nullopt, "Buy milk", std::nullopt},
        RewordCase{"BlankWords", std::nullopt, "   ", std::nullopt,
                   "invalid: invalid input: a task needs some text", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ChoosingTheWordingKeepsTheRewording) {
  const std::string id = create(*this, R"({"text":"raw words"})");
  // Without a rewording there is nothing to choose between, so even asking for the original is
  // refused.
  EXPECT_EQ(error_of("capture_use_wording", R"({"id":")" + id + R"(","original":true})"),
            "invalid: invalid input: this task has only its original wording");
  value_of("capture_edit", R"({"id":")" + id + R"(","text":"new words"})");
  // Showing the original sets a flag and leaves edited_text in place, so the rewording is not
  // lost. Asking a second time leaves the rev as it was.
  auto orig = value_of("capture_use_wording", R"({"id":")" + id + R"(","original":true})");
  EXPECT_EQ(orig["text"], "raw words");
  EXPECT_EQ(orig["edited_text"], "new words");
  EXPECT_EQ(value_of("capture_use_wording", R"({"id":")" + id + R"(","original":true})")["rev"],
            orig["rev"]);
  // A new rewording clears the flag; otherwise the words just typed would stay hidden behind the
  // original.
  auto back = value_of("capture_edit", R"({"id":")" + id + R"(","text":"other words"})");
  EXPECT_EQ(back["use_original"], false);
  EXPECT_EQ(back["text"], "other words");
}

TEST_F(CaptureTest, DismissRestoreAndDeleteCarrySubtasksWithOneTime) {
  // The chain is a > b > c, with lone standing apart. The counts returned below include subtasks
  // that were carried along, not just the ids given.
  const std::string a = create(*this, R"({"text":"a"})");
  const std::string b = create(*this, R"({"text":"b","parent_id":")" + a + "\"}");
  const std::string c = create(*this, R"({"text":"c","parent_id":")" + b + "\"}");
  const std::string lone = create(*this, R"({"text":"lone"})");
  // Builds the {"ids":[...]} body, with a comma before each id but the first.
  auto ids = [](std::initializer_list<std::string> l) {
    std::string s = "{\"ids\":[";
    bool first = true;
    for (const auto& i : l) {
      s += (first ? "\"" : ",\"") + i + "\"";
      first = false;
    }
    return s + "]}";
  };

  EXPECT_EQ(value_of("capture_dismiss", ids({c})), 1);
  EXPECT_EQ(value_of("capture_dismiss", ids({a, c})), 2);  // c already dismissed: skipped
  // a was named and b came along beneath it, yet both carry the same triaged_at, because one
  // command uses one time.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT triaged_at) FROM captures WHERE id IN (?1, ?2)", {a, b}),
            1);
  // The subtask dismissed earlier sits beneath b in the Archive and returns with it.
  EXPECT_EQ(value_of("capture_restore", ids({a})), 3);
  // All four tasks are back in the Inbox, and restoring has cleared triaged_at as well as the
  // state.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM captures WHERE triage_state = 'inbox' AND "
                   "triaged_at IS NULL"),
            4);
  // Nothing is left to bring back, so the count is 0 and not an error.
  EXPECT_EQ(value_of("capture_restore", ids({a})), 0);

  // A mix of states: each given task takes what is beneath it in its own state only.
  EXPECT_EQ(value_of("capture_dismiss", ids({c, lone})), 2);
  // a is in the Inbox and takes b, which is there too, but not c, which is dismissed. lone adds
  // one and the repeated a adds nothing: 2 + 1 = 3.
  EXPECT_EQ(value_of("capture_delete", ids({a, lone, a})), 3);  // a, b; lone
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT deleted_at) FROM captures WHERE deleted_at IS NOT NULL"),
            1);
  // c stays in the Archive although both tasks above it are now deleted.
  EXPECT_EQ(text("SELECT triage_state FROM captures WHERE id = ?1 AND deleted_at IS NULL", {c}),
            "dismissed");
  // Each deleted task has its own log row, including b, which was not named in the command.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE op = 'delete'"), 3);
  // A deleted id is reported as not found, whereas restoring a task already in the Inbox merely
  // counted 0.
  EXPECT_EQ(error_of("capture_delete", ids({a})), "not_found: not found: capture " + a);
  // An empty list is a valid request that does nothing.
  for (const char* cmd : {"capture_dismiss", "capture_restore", "capture_delete"}) {
    EXPECT_EQ(value_of(cmd, R"({"ids":[]})"), 0) << cmd;
  }
}

TEST_F(CaptureTest, AFiledCaptureCannotBeDismissedOrRestored) {
  const std::string ctx = new_context();
  const std::string inbox = create(*this, R"({"text":"keep"})");
  const std::string filed = create(*this, R"({"text":"went","context_id":")" + ctx + "\"}");
  // The task in the Inbox is listed before the filed one, so a dismissal done one by one would
  // already have moved it when the refusal came. The check after the loop shows that it stayed.
  for (const char* cmd : {"capture_dismiss", "capture_restore"}) {
    EXPECT_EQ(error_of(cmd, "{\"ids\":[\"" + inbox + "\",\"" + filed + "\"]}"),
              "invalid: invalid input: this capture is already filed")
        << cmd;
  }
  EXPECT_EQ(text("SELECT triage_state FROM captures WHERE id = ?1", {inbox}), "inbox");
}

// Filing at creation makes two writes, the capture and then its filing, hence rev 2. Both use the
// same time, so triaged_at equals created_at.
TEST_F(CaptureTest, FilingAtCreation) {
  const std::string ctx = new_context();
  auto c =
      value_of("capture_create",
               R"({"input":{"text":"Ask Ana","kind":"question","context_id":")" + ctx + "\"}}");
  EXPECT_EQ(c["triage_state"], "filed");
  EXPECT_EQ(c["rev"], 2);
  EXPECT_EQ(c["triaged_at"], c["created_at"]);
  // The entry takes the requested kind, and the link runs from the entry to the capture it was
  // derived from.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries e JOIN links l ON l.from_id = e.id "
                   "WHERE e.context_id = ?1 AND e.kind = 'question' AND l.to_id = ?2 "
                   "AND l.relation = 'derived_from'",
                   {ctx, c["id"].get<std::string>()}),
            1);
  auto list = value_of("capture_list", R"({"filter":{"state":"filed"}})");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["filed_context_id"], ctx);
  EXPECT_EQ(list[0]["filed_context_title"], "Work");
}

TEST_F(CaptureTest, FilingAndStartingContexts) {
  const std::string ctx = new_context();
  // The parent cannot be filed while its subtask waits in the Inbox, but the subtask, having
  // nothing beneath it, can.
  const std::string parent = create(*this, R"({"text":"parent"})");
  const std::string sub = create(*this, R"({"text":"sub","parent_id":")" + parent + "\"}");
  EXPECT_EQ(
      error_of("capture_file", R"({"capture_id":")" + parent + R"(","context_id":")" + ctx + "\"}"),
      "invalid: invalid input: this task has subtasks, so it cannot be filed. Move them "
      "elsewhere or archive them first");
  auto e =
      value_of("capture_file", R"({"capture_id":")" + sub + R"(","context_id":")" + ctx + "\"}");
  // Without a kind in the request the entry is a thought, and its body is the capture's text.
  EXPECT_EQ(e["kind"], "thought");
  EXPECT_EQ(e["body"], "sub");
  // Filing keeps the tie to the parent task.
  EXPECT_EQ(text("SELECT parent_id FROM captures WHERE id = ?1", {sub}), parent);
  EXPECT_EQ(
      error_of("capture_file", R"({"capture_id":")" + sub + R"(","context_id":")" + ctx + "\"}"),
      "invalid: invalid input: this capture is already filed");

  // A blank title counts as none given, so the capture's own text becomes the title.
  auto started =
      value_of("capture_start_context", R"({"capture_id":")" + parent + R"(","title":"  "})");
  EXPECT_EQ(started["title"], "parent");

  // The title comes from the first line that is not blank, trimmed: the text starts with a line
  // break, so the empty first line is skipped and "  Second line  " gives "Second line".
  const std::string lines = create(*this, R"({"text":"\n  Second line  \nthird"})");
  EXPECT_EQ(value_of("capture_start_context", R"({"capture_id":")" + lines + "\"}")["title"],
            "Second line");
  // A voice note without words offers no title and no body, so the context gets a stock title and
  // no entry.
  const std::string voice = create(*this, R"({"text":"","audio_sha256":"ab"})");
  auto untitled = value_of("capture_start_context", R"({"capture_id":")" + voice + "\"}");
  EXPECT_EQ(untitled["title"], "Untitled context");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries WHERE context_id = ?1",
                   {untitled["id"].get<std::string>()}),
            0);
}

TEST_F(CaptureTest, ListsJoinWhatCapturesPointAt) {
  const std::string ctx = new_context("During");
  const std::string p = create(*this, R"({"text":"the parent"})");
  // Rewording the parent first shows that parent_text carries the wording shown now and not the
  // one captured.
  value_of("capture_edit", R"({"id":")" + p + R"(","text":"reworded parent"})");
  create(*this,
         R"({"text":"child","parent_id":")" + p + R"(","during_context_id":")" + ctx + "\"}");
  auto list = value_of("capture_list", R"({"filter":{"state":"inbox"}})");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["parent_text"], "reworded parent");
  EXPECT_EQ(list[1]["during_context_title"], "During");
  EXPECT_TRUE(list[0]["parent_text"].is_null());
  // Deleting the parent takes the child with it, which is why the list is empty even with a limit
  // of -1. A limit of 0 would give an empty list in either case.
  value_of("capture_delete", "{\"ids\":[\"" + p + "\"]}");
  EXPECT_EQ(value_of("capture_list", R"({"filter":{"limit":0}})").size(), 0u);
  EXPECT_EQ(value_of("capture_list", R"({"filter":{"limit":-1}})").size(), 0u);
  // "archived" is not a state the filter knows, so the reply is of kind Text instead of an empty
  // list.
  EXPECT_EQ(call("capture_list", R"({"filter":{"state":"archived"}})").kind, app::ReplyKind::Text);
}

}  // namespace
}  // namespace qm::test
