// qm-dispatch as a process: JSON lines in, replies out, end of input closes the vault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "json/json.h"
#include "test_support.h"

namespace qm {
namespace {

struct DispatchRun {
  int exit_code = -1;
  std::vector<json::Value> lines;
  std::string raw;
};

// Starts qm-dispatch on `dir`, writes `input`, closes its standard input and reads everything.
DispatchRun run_dispatch(const std::filesystem::path& dir, const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::unsetenv("QM_AI_BASE_URL");
    ::execl(QM_DISPATCH_BIN, QM_DISPATCH_BIN, "--data-dir", dir.c_str(), "--memory-keychain",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  size_t off = 0;
  while (off < input.size()) {
    ssize_t n = ::write(in[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(in[1]);
  DispatchRun run;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.raw.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.raw);
  std::string line;
  while (std::getline(lines, line)) {
    auto v = json::parse_strict(line);
    EXPECT_TRUE(v.ok()) << "not one JSON value per line: " << line;
    if (v.ok()) run.lines.push_back(std::move(v).value());
  }
  return run;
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

TEST(QmDispatchProcess, VaultThatCannotOpenEndsWithExitCodeOne) {
  test::TempDir dir;
  test::write_file(dir.path() / "vault", "not a folder");
  DispatchRun run = run_dispatch(dir.path(), "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.lines.empty()) << run.raw;
}

}  // namespace
}  // namespace qm
