// Start-up and device.json against outside checks: what the reader lets through, where a tutorial
// run may be placed, and qm-dispatch ending when the program ends itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dispatch_process.h"
#include "json/json.h"
#include "runtime/device_settings.h"
#include "runtime/headless_shell.h"
#include "runtime/setup.h"
#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kValid = R"({"device_id":"old-device","capture_shortcut":"c"})";

TEST(DeviceFileConformance, OnlyOneJsonValueAndWhitespaceIsAccepted) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"trailing whitespace", std::string(kValid) + " \n\t\r", true},
      {"a byte order mark first", "\xEF\xBB\xBF"s + std::string(kValid), false},
      {"a NUL byte, then anything", std::string(kValid) + "\0 junk"s, false},
      {"a NUL byte at the end", std::string(kValid) + "\0"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_device_settings(c.text).ok(), c.accepted);

    // As a file: a refused one is replaced by fresh settings and kept beside.
    test::TempDir dir;
    fs::path path = dir.path() / "device.json";
    test::write_file(path, c.text);
    testing::internal::CaptureStderr();
    auto loaded = load_device_settings(path);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    EXPECT_EQ(loaded->device_id == "old-device", c.accepted);
    size_t kept = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind("device.json.rejected-", 0) == 0) {
        ++kept;
        EXPECT_EQ(test::read_file(e.path()), c.text);
      }
    }
    EXPECT_EQ(kept, c.accepted ? 0u : 1u);
    EXPECT_EQ(err.empty(), c.accepted) << err;
  }
}

TEST(TutorialPlacement, TheBaseMustBeTheAppDataFolderComparedByComponents) {
  struct Case {
    const char* suffix;  // appended to the app data folder to give the tutorial base
    bool placed;
  };
  // ".." is compared as a component like any other: nothing is resolved on disk.
  const Case cases[] = {
      {"", true},        {"/", true}, {"/.", true}, {"/../app.quillmere.Quillmere", false},
      {"-other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    test::TempDir dir;
    test::ScopedEnv data_dir("QM_DATA_DIR", std::nullopt);
    test::ScopedEnv url("QM_AI_BASE_URL", std::nullopt);
    test::ScopedEnv home("HOME", dir.path().string());
    test::ScopedEnv xd("XDG_DATA_HOME", (dir.path() / "data").string());
    test::ScopedEnv xc("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
    const std::string app_data = (dir.path() / "data" / kAppIdentifier).string();

    HeadlessShell shell;
    AppHandle app(shell, 1);
    LaunchState launch;
    launch.tutorial_mode = true;
    launch.tutorial_base = fs::path(app_data + c.suffix);
    testing::internal::CaptureStderr();
    auto r = setup_app(app, launch);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.placed) {
      EXPECT_EQ(r.value(), SetupOutcome::Ready) << err;
      EXPECT_TRUE(fs::exists(fs::path(app_data) / "tutorial" / "vault" / "kestrow.db"));
      close_app_store(app);
    } else {
      EXPECT_EQ(r.value(), SetupOutcome::VaultFailureReported);
      EXPECT_EQ(shell.wait_for_exit(), 1);
      EXPECT_EQ(err,
                "[quillmere] could not open the vault: The tutorial's folder could not be placed "
                "safely.\n");
    }
  }
}

TEST(QmDispatchConformance, EndsWhenTheProgramQuitsWithoutWaitingForEndOfInput) {
  test::TempDir dir;
  test::DispatchProcess d(dir.path());
  d.send_line(R"({"id":[1,{"a":"é"}],"cmd":"app_quit"})");
  std::vector<std::string> lines;
  for (int i = 0; i < 2; ++i) {
    auto line = d.next_line();
    ASSERT_TRUE(line) << "the quit's answer and its flush request";
    lines.push_back(*line);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], R"({"event":"qm://flush","payload":{"id":1}})");
  EXPECT_EQ(lines[1], R"({"id":[1,{"a":"é"}],"ok":true,"value":null})");

  // The page's answer lets the sequence close the vault and end the program, while its input
  // is still open.
  d.send_line(R"({"id":2,"cmd":"app_flush_done","args":{"id":1,"failed":0}})");
  EXPECT_EQ(d.exit_code(), std::optional<int>(0));
  fs::path wal = dir.path() / "vault" / "kestrow.db-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the vault was checkpointed";
}

}  // namespace
}  // namespace qm::app
