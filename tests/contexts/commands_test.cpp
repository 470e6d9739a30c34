// The context and checkpoint commands through the real command table, with the JSON a page
// sends and the exact JSON it gets back.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "json/json.h"
#include "runtime/headless_shell.h"
#include "store/store.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

// Sends requests as JSON text and checks the replies, along with the events and calls the shell
// recorded. In these tests a malformed argument answers with ReplyKind::Text, while a refused but
// well-formed request answers with ReplyKind::Error and a code.
class ContextCommandsTest : public test::AppTest {
 protected:
  // The title goes into the JSON unescaped, so it must hold no quotes or backslashes. The new
  // context is not made active; tests that need that use context_create_and_switch.
  std::string create(const std::string& title) {
    return value_of("context_create", R"({"input":{"title":")" + title + R"("}})")["id"];
  }
  // Lists keys in the order the object holds them. The comparisons rely on json::Value keeping the
  // order of the reply; with sorted keys the expected lists would not match.
  std::vector<std::string> keys(const json::Value& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
  }
};

TEST_F(ContextCommandsTest, AContextAnswersItsSixteenKeysInOrderWithNulls) {
  // The title is trimmed before it is stored, and an explicit null is accepted for an optional
  // field.
  json::Value c =
      value_of("context_create", R"({"input":{"title":"  Plan  ","description":null}})");
  EXPECT_EQ(keys(c), (std::vector<std::string>{
                         "id", "parent_id", "title", "description", "finished", "current_state",
                         "next_action", "scratchpad", "outcome", "last_active_at", "created_at",
                         "updated_at", "rev", "folder_id", "archived_at", "origin"}));
  EXPECT_EQ(c["title"], "Plan");
  EXPECT_TRUE(c["parent_id"].is_null() && c["finished"].is_null() && c["folder_id"].is_null() &&
              c["archived_at"].is_null());
  EXPECT_EQ(json::dump(c["origin"]), R"({"kind":"user","identity":""})");

  Reply got = call("context_get", R"({"id":")" + std::string(c["id"]) + R"("})");
  // Compares whole bodies, so reading a context back must give the same keys, order and values as
  // creating it.
  EXPECT_EQ(got.body, json::dump(c));
  Reply missing = call("context_get", R"({"id":"nope"})");
  EXPECT_EQ(missing.kind, ReplyKind::Error);
  EXPECT_EQ(missing.body, R"({"code":"not_found","message":"not found: context nope"})");
}

TEST_F(ContextCommandsTest, SwitchingStoresTheContextTellsTheWindowsAndShowsTheMainOne) {
  json::Value c = value_of("context_create_and_switch", R"({"title":"Now"})");
  std::string id = c["id"];
  EXPECT_EQ(active_context_id(*state_), id);
  auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "qm://active-changed");
  // The payload is itself JSON, so the id arrives as a quoted string.
  EXPECT_EQ(events[0].payload, "\"" + id + "\"");
  bool presented = false;
  // Looks through all recorded calls, so other shell calls before or after the one that presents
  // the main window do not matter.
  for (const auto& call : shell_.calls()) presented |= call.what == "present" && call.arg == "main";
  EXPECT_TRUE(presented);
  // Reads the device file from disk to show that the switch was saved and not just held in memory.
  std::ifstream saved(state_->device_path);
  std::string device((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(device.find(id), std::string::npos);

  // Trimming leaves nothing of this title, so the command is refused before anything is switched.
  Reply blank = call("context_create_and_switch", R"({"title":"   "})");
  EXPECT_EQ(blank.body, R"({"code":"invalid","message":"invalid input: a context needs a title"})");
  std::string other = create("Other");
  value_of("context_archive", R"({"id":")" + other + R"("})");
  Reply archived = call("context_switch", R"({"to":")" + other + R"("})");
  EXPECT_EQ(
      archived.body,
      R"({"code":"invalid","message":"invalid input: this context is in the Archive. Restore it first"})");
  EXPECT_EQ(active_context_id(*state_), id);
  // Still the one event from the start: neither the refused commands nor creating and archiving
  // another context announce a change of the active one.
  EXPECT_EQ(shell_.events().size(), 1u);
}

TEST_F(ContextCommandsTest, ASwitchThatCannotBeSavedKeepsThePreviousActiveContext) {
  std::string first = value_of("context_create_and_switch", R"({"title":"First"})")["id"];
  std::string second = create("Second");
  // The temporary stream closes at the end of this statement, leaving an ordinary file. No path
  // can lie beneath a file, so saving to the device path set next has to fail.
  std::ofstream(dir_.path() / "blocker") << "a file where a folder should be";
  // Redirected only after the first switch has been saved normally, so there is a previous active
  // context to fall back on.
  state_->device_path = dir_.path() / "blocker" / "device.json";
  Reply r = call("context_switch", R"({"to":")" + second + R"("})");
  EXPECT_EQ(r.kind, ReplyKind::Error);
  auto err = json::parse_strict(r.body);
  ASSERT_TRUE(err.ok());
  // Checks the code and leaves the message open.
  EXPECT_EQ(err.value()["code"], "shell");
  // The earlier context must survive in memory too; otherwise the running program and the saved
  // file would disagree about which one is active.
  EXPECT_EQ(active_context_id(*state_), first);
  EXPECT_EQ(shell_.events().size(), 1u) << "no event for a switch that failed";
}

TEST_F(ContextCommandsTest, ArchivingTheActiveContextForgetsIt) {
  std::string active = value_of("context_create_and_switch", R"({"title":"Active"})")["id"];
  std::string other = create("Other");
  // Archiving a different context first shows that the active one is cleared because it is itself
  // archived, not by every archive command.
  value_of("context_archive", R"({"id":")" + other + R"("})");
  EXPECT_EQ(active_context_id(*state_), active);
  json::Value archived = value_of("context_archive", R"({"id":")" + active + R"("})");
  EXPECT_FALSE(archived["archived_at"].is_null());
  EXPECT_EQ(active_context_id(*state_), std::nullopt);
}

TEST_F(ContextCommandsTest, AutosaveAnswersTheConflictOfAStaleRev) {
  std::string id = create("Saved");
  // A new context has rev 1, so this request succeeds once and raises it to 2. Sent again
  // unchanged, it still expects 1 and meets the conflict.
  std::string save =
      R"({"id":")" + id + R"(","patch":{"scratchpad":"a","expected_rev":1},"settle":false})";
  EXPECT_EQ(value_of("context_autosave", save)["rev"], 2);
  // The raw string needs the delimiter x because the message ends in a parenthesis followed by a
  // quote, which would close a plain raw string early.
  EXPECT_EQ(
      call("context_autosave", save).body,
      R"x({"code":"conflict","message":"conflict: context changed (have rev 1, stored rev 2)"})x");
  // The settle argument must be a boolean; a string is refused as a malformed argument, even one
  // that reads like "no".
  Reply bad = call("context_autosave", R"({"id":")" + id + R"(","patch":{},"settle":"no"})");
  EXPECT_EQ(bad.kind, ReplyKind::Text);
}

TEST_F(ContextCommandsTest, ListsAndSummariesAnswerArraysOfSummaries) {
  std::string a = create("A");
  std::string b = create("B");
  value_of("context_finish", R"({"id":")" + b + R"(","input":{"how":"completed"}})");
  EXPECT_EQ(call("context_summaries", R"({"ids":[]})").body, "[]");
  EXPECT_EQ(value_of("context_list", R"({"filter":{}})").size(), 2u);
  // A null finished means the same as leaving it out: no filtering, so both contexts return. False
  // and true then select one each.
  EXPECT_EQ(value_of("context_list", R"({"filter":{"finished":null}})").size(), 2u);
  json::Value open = value_of("context_list", R"({"filter":{"finished":false}})");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["id"], a);
  EXPECT_EQ(keys(open[0]),
            (std::vector<std::string>{"id", "parent_id", "parent_title", "title", "finished",
                                      "next_action", "current_state", "last_active_at",
                                      "created_at", "open_questions", "open_actions", "child_count",
                                      "last_checkpoint_note", "last_checkpoint_at", "last_note",
                                      "folder_id", "archived_at", "description"}));
  json::Value done = value_of("context_list", R"({"filter":{"finished":true}})");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["finished"], "completed");
  // Finishing made a checkpoint without a note, so the field is an empty string rather than null.
  EXPECT_EQ(done[0]["last_checkpoint_note"], "");
  // The filter argument itself is required, though it may be an empty object.
  EXPECT_EQ(call("context_list", "{}").kind, ReplyKind::Text);
  EXPECT_EQ(call("context_finish", R"({"id":")" + a + R"(","input":{"how":"paused"}})").kind,
            ReplyKind::Text);
}

TEST_F(ContextCommandsTest, TheHeadAnswersEveryPartInOrder) {
  std::string id = create("Head");
  // Without a checkpoint that is not automatic, resume would be unset and its keys could not be
  // checked.
  value_of("checkpoint_create", R"({"context_id":")" + id + R"(","kind":"manual","note":"n"})");
  json::Value head = value_of("context_head", R"({"id":")" + id + R"("})");
  EXPECT_EQ(keys(head),
            (std::vector<std::string>{"context", "parent", "children", "resume", "references",
                                      "checkpoints", "links", "open_questions", "open_actions",
                                      "explorations", "filter_counts"}));
  EXPECT_EQ(keys(head["resume"]), (std::vector<std::string>{"checkpoint", "planned", "new_notes"}));
  EXPECT_EQ(keys(head["resume"]["checkpoint"]),
            (std::vector<std::string>{"id", "context_id", "kind", "note", "created_at"}));
  EXPECT_EQ(keys(head["filter_counts"]), (std::vector<std::string>{"all", "top", "notebooks"}));
  // Zero counts are written out, so a page can read each counter without testing whether it
  // exists.
  EXPECT_EQ(
      json::dump(head["filter_counts"]["top"]),
      R"({"questions_open":0,"questions_in_progress":0,"questions_answered":0,"actions_open":0,"actions_completed":0,"insights":0,"facts":0,"stray_open":0,"stray_considered":0})");
  EXPECT_EQ(call("context_head", R"({"id":"nope"})").body,
            R"({"code":"not_found","message":"not found: context nope"})");
}

TEST_F(ContextCommandsTest, CheckpointCommandsAnswerTheirForms) {
  // For an unknown context the automatic kind answers null without an error, while the manual kind
  // below reports not_found.
  EXPECT_EQ(call("checkpoint_create", R"({"context_id":"none","kind":"auto","note":""})").body,
            "null");
  // The kind is checked as an argument, so an unknown one is refused in the Text form and not as a
  // missing context.
  EXPECT_EQ(call("checkpoint_create", R"({"context_id":"none","kind":"weekly","note":""})").kind,
            ReplyKind::Text);
  EXPECT_EQ(call("checkpoint_create", R"({"context_id":"none","kind":"manual","note":""})").body,
            R"({"code":"not_found","message":"not found: context none"})");

  std::string id = create("Points");
  json::Value cp = value_of("checkpoint_create",
                            R"({"context_id":")" + id + R"(","kind":"manual","note":"here"})");
  EXPECT_EQ(keys(cp), (std::vector<std::string>{"id", "context_id", "kind", "note", "snapshot",
                                                "created_at", "origin"}));
  EXPECT_TRUE(cp["snapshot"].is_object());
  std::string cp_id = cp["id"];
  EXPECT_EQ(call("checkpoint_get", R"({"id":")" + cp_id + R"("})").body, json::dump(cp));
  json::Value list = value_of("checkpoint_list", R"({"context_id":")" + id + R"("})");
  ASSERT_EQ(list.size(), 1u);
  // The list form leaves out snapshot and origin; checkpoint_get is the way to the full
  // checkpoint.
  EXPECT_EQ(keys(list[0]),
            (std::vector<std::string>{"id", "context_id", "kind", "note", "created_at"}));
  // Unlike context_head, listing does not report an unknown context; it answers as if there were
  // no checkpoints.
  EXPECT_EQ(call("checkpoint_list", R"({"context_id":"unknown"})").body, "[]");

  // The title is part of a snapshot but is not a field that can be restored, so naming it is
  // refused as a malformed argument.
  Reply title =
      call("checkpoint_restore_fields", R"({"id":")" + cp_id + R"(","fields":["title"]})");
  EXPECT_EQ(title.kind, ReplyKind::Text);
  json::Value same =
      value_of("checkpoint_restore_fields", R"({"id":")" + cp_id + R"(","fields":[]})");
  // With no fields named, the command still answers the context, and its rev stays as it was
  // created.
  EXPECT_EQ(same["rev"], 1);

  json::Value brief = value_of("resume_brief", R"({"context_id":")" + id + R"("})");
  EXPECT_EQ(keys(brief),
            (std::vector<std::string>{"context", "parent", "children", "last_checkpoint", "since",
                                      "open_questions", "active_decisions", "open_actions",
                                      "references", "captures_during"}));
  // A checkpoint exists, so since is an object with empty lists and zero counts. It would be null
  // only without a checkpoint to compare against.
  EXPECT_EQ(
      json::dump(brief["since"]),
      R"({"changed_fields":[],"new_entries":[],"closed_entries":[],"scratchpad_chars_before":0,"scratchpad_chars_now":0})");

  // Gives the context a child, which is what makes the deletion below be refused.
  value_of("context_create", R"({"input":{"title":"Kid","parent_id":")" + id + R"("}})");
  EXPECT_EQ(
      call("context_delete", R"({"id":")" + id + R"("})").body,
      R"({"code":"invalid","message":"invalid input: move or delete its sub-contexts first"})");
}

}  // namespace
}  // namespace qm::app
