// qm-dispatch as a process: JSON lines in, replies and events out, end of input closes the vault.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "dispatch_process.h"
#include "json/json.h"
#include "support/fake_http_server.h"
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

// A command that waits on a slow server holds neither the reading nor the other commands up,
// whether the next line comes in the same write or while the slow one already runs.
TEST(QmDispatchProcess, ASlowCommandDoesNotHoldTheNextLineUp) {
  test::FakeHttpServer server([](const test::FakeRequest&) {
    test::FakeResponse slow = test::FakeResponse::json(200, R"({"data":[]})");
    slow.before_headers = std::chrono::milliseconds(1500);
    return slow;
  });
  test::TempDir dir;
  DispatchProcess p(dir.path());
  p.send_line(
      R"({"id":"save","cmd":"ai_connection_save","args":{"input":{"kind":"openai_compatible","name":"Here","address":")" +
      server.base() + R"(/v1","confirm_unencrypted_network":false}}})");
  auto saved = p.next_json();
  ASSERT_TRUE(saved);
  ASSERT_EQ((*saved)["ok"], true) << json::dump(*saved);
  const std::string models = R"({"id":"slow","cmd":"ai_models","args":{"connection_id":")" +
                             std::string((*saved)["value"]["connections"][0]["id"]) + "\"}}";
  const std::string quick = R"({"id":"quick","cmd":"change_seq"})";
  for (bool one_write : {true, false}) {
    if (one_write) {
      p.send(models + "\n" + quick + "\n");
    } else {
      p.send_line(models);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      p.send_line(quick);
    }
    auto first = p.next_json();
    auto second = p.next_json();
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["id"], "quick") << one_write << " " << json::dump(*first);
    EXPECT_EQ((*second)["id"], "slow") << one_write << " " << json::dump(*second);
    EXPECT_EQ(json::dump(*second), R"({"id":"slow","ok":true,"value":[]})");
  }
  EXPECT_EQ(p.finish().exit_code, 0);
}

// A reply longer than the pipe holds goes out in several writes while other commands answer
// beside it: none of their lines lands inside it.
TEST(QmDispatchProcess, ALongReplyIsNotBrokenByShortOnes) {
  test::TempDir dir;
  DispatchProcess p(dir.path());
  p.send_line(R"({"id":"make","cmd":"capture_create","args":{"input":{"text":")" +
              std::string(200'000, 'x') + "\"}}}");
  for (;;) {
    auto line = p.next_json();
    ASSERT_TRUE(line);
    if (line->contains("id")) break;
  }
  std::string burst;
  for (int i = 0; i < 400; ++i) {
    burst += i % 100 == 0 ? R"({"id":"list","cmd":"capture_list","args":{"filter":{}}})"
                          : R"({"id":)" + std::to_string(i) + R"(,"cmd":"change_seq"})";
    burst += '\n';
  }
  p.send(burst);
  p.close_input();
  size_t lists = 0, seqs = 0;
  while (auto text = p.next_line()) {
    auto line = json::parse_strict(*text);
    ASSERT_TRUE(line.ok()) << "not one JSON value per line: " << text->substr(0, 200);
    const json::Value& v = line.value();
    if (!v.contains("id")) continue;
    ASSERT_EQ(v["ok"], true) << text->substr(0, 200);
    if (v["id"] == "list") {
      ++lists;
      ASSERT_EQ(v["value"].size(), 1u);
      EXPECT_EQ(v["value"][0]["capture"]["raw_text"].get<std::string>().size(), 200'000u);
    } else if (v["id"].is_number()) {
      ++seqs;
    }
  }
  EXPECT_EQ(lists, 4u);
  EXPECT_EQ(seqs, 396u);
  EXPECT_EQ(p.exit_code(), 0);
}

TEST(QmDispatchProcess, VaultThatCannotOpenEndsWithExitCodeOne) {
  test::TempDir dir;
  test::write_file(dir.path() / "vault", "not a folder");
  DispatchRun run = run_dispatch(dir.path(), "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.lines.empty()) << run.raw;
}

// Lines that once ended the program or got a reply no JSON reader accepts: each is answered, in
// order, with one valid JSON line in valid UTF-8, and the program goes on answering.
TEST(QmDispatchProcess, EveryLineGetsAValidReply) {
  const std::string deep(100'000, '[');
  struct Case {
    std::string line;
    std::string id;     // of the reply
    std::string error;  // the start of its error text
  };
  const Case cases[] = {
      // Not JSON at all (never closed): no id can be recovered.
      {R"({"id":7,"cmd":"change_seq","args":)" + deep, "null",
       "invalid input line: nested deeper than 512 levels"},
      {R"({"id":8,"x":)" + deep + std::string(100'000, ']') + "}", "8",
       "invalid input line: nested deeper than 512 levels"},
      {"\"a\xff", "null", "invalid input line: "},
      {"{\"id\":9,\"cmd\":\"x\xff\xfe\"}", "null", "invalid input line: "},
      {"{\"id\":10,\"cmd\":\"x\xC3\"", "null", "invalid input line: "},
  };
  test::TempDir dir;
  DispatchProcess p(dir.path());
  for (const Case& c : cases) {
    p.send_line(c.line);
    auto reply = p.next_json();
    ASSERT_TRUE(reply) << c.line.substr(0, 40);
    EXPECT_EQ(json::dump((*reply)["id"]), c.id) << c.line.substr(0, 40);
    EXPECT_EQ((*reply)["ok"], false);
    ASSERT_TRUE((*reply)["error"].is_string());
    EXPECT_EQ((*reply)["error"].get<std::string>().rfind(c.error, 0), 0u)
        << (*reply)["error"].get<std::string>();
  }
  p.send_line(R"({"id":"after","cmd":"change_seq"})");
  auto last = p.next_json();
  ASSERT_TRUE(last);
  EXPECT_EQ(json::dump(*last), R"({"id":"after","ok":true,"value":0})");
  EXPECT_EQ(p.finish().exit_code, 0);
}

// A device.json nested too deep for the reader is set aside like any refused file, and the
// program starts on fresh settings.
TEST(QmDispatchProcess, ADeviceFileNestedTooDeepIsSetAside) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "config");
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  test::write_file(dir.path() / "config" / "device.json", deep);
  DispatchRun run = run_dispatch(dir.path(), R"({"id":1,"cmd":"change_seq"})"
                                             "\n");
  ASSERT_EQ(run.exit_code, 0) << run.raw;
  ASSERT_EQ(run.lines.size(), 1u) << run.raw;
  EXPECT_EQ(json::dump(run.lines[0]), R"({"id":1,"ok":true,"value":0})");
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "config")) {
    if (e.path().filename() != "device.json") kept = kept || test::read_file(e.path()) == deep;
  }
  EXPECT_TRUE(kept) << "the refused file was not kept";
  EXPECT_NE(test::read_file(dir.path() / "config" / "device.json"), deep);
}

}  // namespace
}  // namespace qm
