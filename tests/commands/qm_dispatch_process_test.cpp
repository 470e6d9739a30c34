// qm-dispatch as a process: JSON lines in, replies and events out, end of input closes the vault.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "dispatch_process.h"
#include "json/json.h"
#include "support/files.h"

namespace qm {
namespace {

using test::DispatchProcess;
using test::DispatchRun;

// Starts qm-dispatch on `dir`, writes `input`, closes its standard input and reads everything.
DispatchRun run_dispatch(const std::filesystem::path& dir, const std::string& input) {
  DispatchProcess p(dir);
  p.send(input);
  return p.finish();
}

std::map<std::string, json::Value> replies_by_id(const DispatchRun& run) {
  std::map<std::string, json::Value> out;
  for (const auto& l : run.lines) {
    if (l.contains("id")) out[json::dump(l["id"])] = l;
  }
  return out;
}

TEST(QmDispatchProcess, AnswersLinesAndClosesTheVaultAtEndOfInput) {
  test::TempDir dir;
  const std::string input =
      R"({"id":1,"cmd":"change_seq","args":{}})"
      "\n"
      R"({"id":"two","cmd":"changes_since","args":{"after":0},"window":"capture"})"
      "\n"
      R"({"id":3,"cmd":"revision_list","args":{"entity_type":"context"}})"
      "\n"
      R"({"id":4,"cmd":"Change_seq"})"
      "\n"
      R"({"id":5,"cmd":"changes_since","body_base64":"AAEC"})"
      "\n"
      "\n"
      "not json\n"
      R"({"id":6,"cmd":"revision_list","args":{"entity_type":"context","id":"x"}})"
      "\n";
  DispatchRun run = run_dispatch(dir.path(), input);
  ASSERT_EQ(run.exit_code, 0) << run.raw;
  auto by_id = replies_by_id(run);

  EXPECT_EQ(json::dump(by_id["1"]), R"({"id":1,"ok":true,"value":0})");
  EXPECT_EQ(
      json::dump(by_id["\"two\""]),
      R"({"id":"two","ok":true,"value":{"seq":0,"first_seq":1,"events":[],"overflow":false}})");
  EXPECT_EQ(
      json::dump(by_id["3"]),
      R"({"id":3,"ok":false,"error":"invalid args `id` for command `revision_list`: command revision_list missing required key id"})");
  EXPECT_EQ(json::dump(by_id["4"]),
            R"({"id":4,"ok":false,"error":"Command Change_seq not found"})");
  EXPECT_EQ(
      json::dump(by_id["5"]),
      R"({"id":5,"ok":false,"error":"invalid args `after` for command `changes_since`: command changes_since expected a value for key after but the IPC call used a bytes payload"})");
  EXPECT_EQ(json::dump(by_id["6"]), R"({"id":6,"ok":true,"value":[]})");
  ASSERT_TRUE(by_id.count("null")) << "a bad line answers with id null";
  EXPECT_EQ(by_id["null"]["ok"], false);
  EXPECT_EQ(run.lines.size(), 7u) << run.raw;

  // The quit sequence closed and checkpointed the vault; device.json was made.
  std::filesystem::path wal = dir.path() / "vault" / "kestrow.db-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "device.json"));
}

TEST(QmDispatchProcess, AWriteIsAnnouncedAsAChangeEventAndSurvivesTheQuit) {
  test::TempDir dir;
  DispatchProcess p(dir.path());
  p.send(R"({"id":"make","cmd":"context_create","args":{"input":{"title":"Plan"}}})"
         "\n");
  std::optional<json::Value> reply, event;
  while (!reply || !event) {
    auto line = p.next_json();
    ASSERT_TRUE(line) << "the reply and the change event, both";
    if (line->contains("event")) {
      ASSERT_FALSE(event) << "one write, one event: " << json::dump(*line);
      event = std::move(line);
    } else {
      reply = std::move(line);
    }
  }
  ASSERT_EQ((*reply)["id"], "make");
  ASSERT_EQ((*reply)["ok"], true) << json::dump(*reply);
  const std::string id = (*reply)["value"]["id"];
  EXPECT_EQ((*event)["event"], "qm://changed");
  const json::Value& batch = (*event)["payload"];
  ASSERT_EQ(batch["events"].size(), 1u) << json::dump(batch);
  EXPECT_EQ(batch["events"][0]["entity"], "context");
  EXPECT_EQ(batch["events"][0]["id"], id);

  // The event carries the very batch that the change feed answers afterwards.
  p.send(R"({"id":"feed","cmd":"changes_since","args":{"after":0}})"
         "\n");
  auto feed = p.next_json();
  ASSERT_TRUE(feed);
  EXPECT_EQ(json::dump((*feed)["value"]), json::dump(batch));

  DispatchRun rest = p.finish();
  EXPECT_EQ(rest.exit_code, 0) << rest.raw;
  EXPECT_TRUE(rest.lines.empty()) << rest.raw;
  std::filesystem::path wal = dir.path() / "vault" / "kestrow.db-wal";
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
      << "the quit checkpointed the write-ahead log";

  // A second run finds the context: nothing was left in the log only.
  DispatchRun again =
      run_dispatch(dir.path(), R"({"id":1,"cmd":"context_get","args":{"id":")" + id + "\"}}\n");
  ASSERT_EQ(again.lines.size(), 1u) << again.raw;
  EXPECT_EQ(again.lines[0]["value"]["title"], "Plan") << again.raw;
}

TEST(QmDispatchProcess, VaultThatCannotOpenEndsWithExitCodeOne) {
  test::TempDir dir;
  test::write_file(dir.path() / "vault", "not a folder");
  DispatchRun run = run_dispatch(dir.path(), "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.lines.empty()) << run.raw;
}

}  // namespace
}  // namespace qm
