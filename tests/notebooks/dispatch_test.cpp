// Notebooks through qm-dispatch, as outside checks drive the program: a notebook and its notes
// written in one run are read back in the next, and proposals answer only the main window.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "commands/dispatch_process.h"
#include "support/files.h"

namespace qm::test {
namespace {

// Sends one line and answers its reply; change events on the way are skipped. Commands run
// as tasks of their own, so a test that needs an order waits for each reply.
json::Value ask(DispatchProcess& p, const std::string& line) {
  p.send_line(line);
  while (auto reply = p.next_json()) {
    if (!reply->contains("event")) return *reply;
  }
  ADD_FAILURE() << "no reply to " << line;
  return json::Value();
}

TEST(NotebookDispatch, NotesWrittenInOneRunAreReadInTheNext) {
  TempDir dir;
  std::string notebook;
  std::string note;
  {
    DispatchProcess p(dir.path());
    json::Value made = ask(p, R"({"id":"make","cmd":"exploration_create","args":{}})");
    ASSERT_EQ(made["ok"], true) << json::dump(made);
    notebook = made["value"];
    json::Value added =
        ask(p, R"({"id":"add","cmd":"exploration_note_add","args":{"exploration_id":")" + notebook +
                   R"(","title":"Second"}})");
    note = added["value"]["id"];
    EXPECT_EQ(p.finish().exit_code, 0);
  }
  DispatchProcess p(dir.path());
  json::Value saved = ask(p, R"({"id":"save","cmd":"exploration_note_save","args":{"id":")" + note +
                                 R"(","patch":["Second","text",null],"settle":true}})");
  EXPECT_EQ(saved["value"]["body"], "text") << json::dump(saved);
  json::Value moved = ask(p, R"({"id":"move","cmd":"exploration_note_move","args":{"id":")" + note +
                                 R"(","parent_id":null,"index":-5}})");
  EXPECT_EQ(moved["value"][0]["id"], note) << json::dump(moved);
  json::Value refused =
      ask(p, R"({"id":"seen","cmd":"proposal_notices","args":{},"window":"capture"})");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(json::dump(refused["error"]),
            R"({"code":"proposal_not_here","message":"proposals can only be managed from the )"
            R"(main window"})");
  json::Value view =
      ask(p, R"({"id":"get","cmd":"exploration_get","args":{"id":")" + notebook + "\"}}");
  const json::Value& notes = view["value"]["notes"];
  ASSERT_EQ(notes.size(), 2u) << json::dump(view);
  EXPECT_EQ(notes[0]["title"], "Second");
  EXPECT_EQ(notes[0]["position"], 0);
  EXPECT_EQ(notes[1]["position"], 1);
  EXPECT_EQ(p.finish().exit_code, 0);
}

}  // namespace
}  // namespace qm::test
