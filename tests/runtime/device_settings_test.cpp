// device.json: the strict reader, the exact writer, and what happens to a file that cannot be
// used.
#include "runtime/device_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "runtime/active_context.h"
#include "runtime/app_state.h"
#include "runtime/headless_shell.h"
#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// One bad value refuses the whole file, even deep inside the optional "ai" part; nothing is
// repaired or taken over in part. Unknown keys are the exception and are passed over at every
// level.
TEST(DeviceSettingsReader, AcceptsOrRefusesWholeFiles) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;  // null: accepted; else a prefix of the reason
  };
  const Case cases[] = {
      {"only the required keys", R"({"device_id":"d","capture_shortcut":"c"})", nullptr},
      {"any layout, unknown keys at every level",
       "\n { \"zz\" : [1, {\"a\": null}], \"device_id\" : \"d\", \"capture_shortcut\": \"\",\n"
       " \"ai\": {\"connections\": [{\"id\": \"x\", \"new\": 1}], \"later\": true} }\n\t",
       nullptr},
      {"missing device_id", R"({"capture_shortcut":"c"})", "missing field `device_id`"},
      {"missing capture_shortcut", R"({"device_id":"d"})", "missing field `capture_shortcut`"},
      {"null is not a text", R"({"device_id":"d","capture_shortcut":"c","switch_shortcut":null})",
       "invalid type: null, expected a string"},
      {"key given twice", R"({"device_id":"d","device_id":"e","capture_shortcut":"c"})",
       "duplicate field `device_id`"},
      {"key given twice in a connection",
       R"({"device_id":"d","capture_shortcut":"c","ai":{"connections":[{"id":"a","id":"b"}]}})",
       "duplicate field `id`"},
      {"negative cap", R"({"device_id":"d","capture_shortcut":"c","ai":{"input_cap":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {"cap beyond 32 bits",
       R"({"device_id":"d","capture_shortcut":"c","ai":{"output_cap":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"fractional cap", R"({"device_id":"d","capture_shortcut":"c","ai":{"input_cap":1.5}})",
       "invalid type: floating point `1.5`, expected u32"},
      {"null cap", R"({"device_id":"d","capture_shortcut":"c","ai":{"input_cap":null}})",
       "invalid type: null, expected u32"},
      {"fractional optional number",
       R"({"device_id":"d","capture_shortcut":"c","ai":{"connections":[{"max_output":2.5}]}})",
       "invalid type: floating point `2.5`, expected u32"},
      {"text after the object", R"({"device_id":"d","capture_shortcut":"c"} {})", ""},
      {"not an object", R"(["d"])", "invalid type: a sequence, expected struct DeviceSettings"},
      {"not UTF-8", "{\"device_id\":\"\xff\",\"capture_shortcut\":\"c\"}", ""},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_device_settings(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      // Comparing only as many characters as the case gives lets an empty `error` match any
      // reason; those cases check the refusal alone.
      EXPECT_EQ(r.error().substr(0, std::string(c.error).size()), c.error);
    }
  }
}

// Apart from the two required keys, whatever is absent gets a default, also inside a connection.
// The max_output here is the largest value that fits in 32 bits, one below the cap refused above.
TEST(DeviceSettingsReader, FillsWhatIsMissingWithDefaults) {
  auto r = parse_device_settings(
      R"({"device_id":"d","capture_shortcut":"c","ai":{"connections":[{"kind":"openai","context_tokens":null,"max_output":4294967295}]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->switch_shortcut, "Cmd+Shift+J");
  EXPECT_FALSE(r->active_context_id);
  EXPECT_EQ(r->ai.input_cap, 24000u);
  EXPECT_EQ(r->ai.output_cap, 16000u);
  ASSERT_EQ(r->ai.connections.size(), 1u);
  const Connection& c = r->ai.connections[0];
  EXPECT_EQ(c.kind, "openai");
  EXPECT_EQ(c.id, "");
  // Null is a valid value for a connection's optional numbers and means "not set", whereas a null
  // input_cap refuses the file.
  EXPECT_FALSE(c.context_tokens);
  EXPECT_EQ(c.max_output, 4294967295u);
}

// The text is compared byte for byte: key order, two spaces for each level, an empty list as `[]`,
// unset values as null, and no newline at the end.
TEST(DeviceSettingsWriter, WritesTheExactLayout) {
  DeviceSettings s;
  s.device_id = "0190a0b0-0000-7000-8000-000000000001";
  s.capture_shortcut = "Cmd+Shift+Space";
  s.switch_shortcut = "";
  EXPECT_EQ(device_settings_json(s),
            "{\n"
            "  \"device_id\": \"0190a0b0-0000-7000-8000-000000000001\",\n"
            "  \"capture_shortcut\": \"Cmd+Shift+Space\",\n"
            "  \"switch_shortcut\": \"\",\n"
            "  \"active_context_id\": null,\n"
            "  \"ai\": {\n"
            "    \"connections\": [],\n"
            "    \"input_cap\": 24000,\n"
            "    \"output_cap\": 16000\n"
            "  }\n"
            "}");

  s.active_context_id = "ctx";
  s.ai.input_cap = 1;
  // The values follow the order of the keys in the expected text: id, kind, name, address,
  // confirmed address, model, context tokens, max output.
  s.ai.connections.push_back(
      {"a", "openai", "Mine \"quoted\"", "https://x", "https://x", "m", 128000, std::nullopt});
  s.ai.connections.push_back({"b", "lm_studio", "tab\there é", "", "", "", std::nullopt, 7});
  EXPECT_EQ(device_settings_json(s),
            "{\n"
            "  \"device_id\": \"0190a0b0-0000-7000-8000-000000000001\",\n"
            "  \"capture_shortcut\": \"Cmd+Shift+Space\",\n"
            "  \"switch_shortcut\": \"\",\n"
            "  \"active_context_id\": \"ctx\",\n"
            "  \"ai\": {\n"
            "    \"connections\": [\n"
            "      {\n"
            "        \"id\": \"a\",\n"
            "        \"kind\": \"openai\",\n"
            "        \"name\": \"Mine \\\"quoted\\\"\",\n"
            "        \"address\": \"https://x\",\n"
            "        \"confirmed_address\": \"https://x\",\n"
            "        \"model\": \"m\",\n"
            "        \"context_tokens\": 128000,\n"
            "        \"max_output\": null\n"
            "      },\n"
            "      {\n"
            "        \"id\": \"b\",\n"
            "        \"kind\": \"lm_studio\",\n"
            "        \"name\": \"tab\\there é\",\n"
            "        \"address\": \"\",\n"
            "        \"confirmed_address\": \"\",\n"
            "        \"model\": \"\",\n"
            "        \"context_tokens\": null,\n"
            "        \"max_output\": 7\n"
            "      }\n"
            "    ],\n"
            "    \"input_cap\": 1,\n"
            "    \"output_cap\": 16000\n"
            "  }\n"
            "}");
  // What is written reads back as the same settings.
  auto back = parse_device_settings(device_settings_json(s));
  ASSERT_TRUE(back.ok()) << back.error();
  // The two settings are compared through their written form, which covers every key the writer
  // puts out.
  EXPECT_EQ(device_settings_json(back.value()), device_settings_json(s));
}

// The "config" folder does not exist at the start, so loading and saving have to make it
// themselves. A test that puts a file there first creates the folder.
class DeviceFileTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "config" / "device.json"; }
  // Finds the kept files by the start of their name. Call it only once the folder exists, because
  // directory_iterator throws otherwise. The order of the result is unspecified, so tests look at
  // the count or at a single file.
  std::vector<fs::path> rejected() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(path().parent_path())) {
      if (e.path().filename().string().rfind("device.json.rejected-", 0) == 0) {
        out.push_back(e.path());
      }
    }
    return out;
  }
  test::TempDir dir_;
};

TEST_F(DeviceFileTest, MissingFileIsCreatedWithFreshDefaults) {
  auto r = load_device_settings(path());
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->device_id.size(), 36u);
  // In the 36-character form, 8 digits, a hyphen, 4 digits and a hyphen come first, so index 14 is
  // the version digit.
  EXPECT_EQ(r->device_id[14], '7') << "a version-7 id";
  EXPECT_EQ(r->capture_shortcut, "Cmd+Shift+Space");
  // What the caller gets and what was stored must agree, or the device would have another id at
  // the next start.
  EXPECT_EQ(test::read_file(path()), device_settings_json(r.value()));
  auto again = load_device_settings(path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->device_id, r->device_id) << "read back, not made again";
}

TEST_F(DeviceFileTest, RefusedFileIsKeptBesideItBeforeDefaultsAreWritten) {
  fs::create_directories(path().parent_path());
  // The text is valid JSON and is refused for its negative cap alone, so it still holds an id and
  // a connection worth keeping.
  const std::string old =
      R"({"device_id":"old-device","capture_shortcut":"c","ai":{"input_cap":-1,"connections":[{"id":"conn-1"}]}})";
  test::write_file(path(), old);

  // Loading succeeds here, so the message on standard error is the only sign that a file was set
  // aside.
  testing::internal::CaptureStderr();
  auto r = load_device_settings(path());
  std::string err = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(r.ok()) << r.error().text;
  // The id is made anew and not taken over from the refused file, even though it could be read
  // there.
  EXPECT_NE(r->device_id, "old-device");
  EXPECT_EQ(test::read_file(path()), device_settings_json(r.value()));
  auto kept = rejected();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::read_file(kept[0]), old) << "the old device id and connections survive";
  EXPECT_EQ(err.rfind("[quillmere] ", 0), 0u) << err;
  // The message names the kept file, so that the user can find it.
  EXPECT_NE(err.find(kept[0].filename().string()), std::string::npos) << err;

  // A second refusal within the same second does not overwrite the first kept file.
  test::write_file(path(), "{oops");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load_device_settings(path()).ok());
  testing::internal::GetCapturedStderr();
  // Both refused files are there, so the name of a kept file has to differ even when the time in
  // it is the same.
  EXPECT_EQ(rejected().size(), 2u);
}

TEST_F(DeviceFileTest, UnreadableFileIsKeptTooNotReplacedSilently) {
  // A folder where the file should be: reading fails with an I/O error, not "missing".
  fs::create_directories(path() / "inside");
  test::write_file(path() / "inside" / "note", "keep me");
  testing::internal::CaptureStderr();
  auto r = load_device_settings(path());
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text;
  auto kept = rejected();
  ASSERT_EQ(kept.size(), 1u);
  // The folder was moved aside as a whole with what it held, not emptied or deleted.
  EXPECT_EQ(test::read_file(kept[0] / "inside" / "note"), "keep me");
  EXPECT_NE(err.find("could not be read"), std::string::npos) << err;
  // The name is free again after the move, and the defaults are written there as an ordinary file.
  EXPECT_TRUE(fs::is_regular_file(path()));
}

TEST_F(DeviceFileTest, SaveReplacesWholeAndIgnoresALeftoverTemporaryFile) {
  fs::create_directories(path().parent_path());
  fs::path tmp = path().parent_path() / "device.json.tmp";
  // Stands for a save that was cut off before it finished.
  test::write_file(tmp, "half a save");
  DeviceSettings s = default_device_settings();
  test::write_file(path(), device_settings_json(s));
  auto loaded = load_device_settings(path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->device_id, s.device_id) << "the leftover is not read";

  s.active_context_id = "c1";
  ASSERT_TRUE(save_device_settings(s, path()).ok());
  EXPECT_EQ(test::read_file(path()), device_settings_json(s));
  // The leftover neither blocks the save nor remains after it.
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(DeviceFileTest, FailedSaveLeavesTheOldFileAndAnswersTheSystemText) {
  // The parent "folder" is a file: the folder cannot be made.
  test::write_file(dir_.path() / "config", "not a folder");
  auto r = save_device_settings(default_device_settings(), path());
  ASSERT_FALSE(r.ok());
  // The error carries the operating system's own text with its number, not a general message.
  EXPECT_NE(r.error().text.find("(os error "), std::string::npos) << r.error().text;
  // A failed save must not remove what is in its way.
  EXPECT_EQ(test::read_file(dir_.path() / "config"), "not a folder");
  auto load = load_device_settings(path());
  EXPECT_FALSE(load.ok()) << "a save that fails is the load's error";
}

// Follows store_active_context through three situations: a plain store and clear, many threads at
// once, and a device.json that cannot be written. The running state and the file must agree in the
// first two; in the third the running state goes ahead alone.
TEST_F(DeviceFileTest, ActiveContextIsStoredUnderTheLockAndKeptInMemoryOnFailure) {
  AppState state;
  state.device_path = path();
  state.settings = default_device_settings();
  EXPECT_TRUE(store_active_context(state, "c1").ok());
  EXPECT_EQ(active_context_id(state), "c1");
  EXPECT_NE(test::read_file(path()).find("\"active_context_id\": \"c1\""), std::string::npos);
  EXPECT_TRUE(store_active_context(state, std::nullopt).ok());
  EXPECT_NE(test::read_file(path()).find("\"active_context_id\": null"), std::string::npos);

  // Concurrent writers each save whole; the file matches the last running state.
  std::vector<std::thread> writers;
  // Any of c0 to c7 may be the last one, so the check below compares the file with the running
  // state and not with a fixed id. If the change and the save were not made under one lock, an
  // older save could land after a newer one and the two would differ.
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back(
        [&state, i] { (void)store_active_context(state, "c" + std::to_string(i)); });
  }
  for (auto& t : writers) t.join();
  auto on_disk = parse_device_settings(test::read_file(path()));
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(on_disk->active_context_id, active_context_id(state));

  AppState broken;
  // "file" is an ordinary file, so no folder for device.json can be made beneath it.
  broken.device_path = dir_.path() / "file" / "device.json";
  test::write_file(dir_.path() / "file", "x");
  broken.settings = default_device_settings();
  auto saved = store_active_context(broken, "c9");
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().is_io()) << saved.error().debug();
  EXPECT_NE(saved.error().text.find("(os error "), std::string::npos) << saved.error().text;
  // The choice holds for the running application even though the caller is told that it was not
  // stored.
  EXPECT_EQ(active_context_id(broken), "c9");
}

TEST_F(DeviceFileTest, ReloadTakesOverOnlyTheShortcuts) {
  DeviceSettings running = default_device_settings();
  running.active_context_id = "mine";
  fs::path other = dir_.path() / "other.json";
  test::write_file(
      other,
      R"({"device_id":"x","capture_shortcut":"Ctrl+K","switch_shortcut":"","active_context_id":"theirs"})");
  std::string id = running.device_id;
  // Of the four values in the other file only the two shortcuts are taken over; "x" and "theirs"
  // are ignored. The empty switch shortcut replaces the default, since it is a value and not a
  // missing key.
  reload_device_settings(running, other);
  EXPECT_EQ(running.capture_shortcut, "Ctrl+K");
  EXPECT_EQ(running.switch_shortcut, "");
  EXPECT_EQ(running.active_context_id, "mine");
  EXPECT_EQ(running.device_id, id);

  // Without capture_shortcut the strict reader refuses the file, and the running settings stay as
  // they were.
  test::write_file(other, R"({"device_id":"x"})");
  reload_device_settings(running, other);
  EXPECT_EQ(running.capture_shortcut, "Ctrl+K") << "a refused file changes nothing";
}

// Success means three things in turn: the id is stored, an event goes out and the main window
// comes forward. Quitting drops the last of them, and a failed save drops the last two.
TEST_F(DeviceFileTest, SettingTheActiveContextAnnouncesItAndBringsTheMainWindowForward) {
  HeadlessShell shell;
  AppHandle app(shell, 1);
  auto state = std::make_shared<AppState>();
  state->device_path = path();
  state->settings = default_device_settings();
  app.register_app_state(state);

  // The quotation mark in the id shows that the event's payload is JSON text: `c"1` has to arrive
  // quoted and escaped.
  ASSERT_TRUE(set_active_context(app, *state, "c\"1").ok());
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "qm://active-changed");
  EXPECT_EQ(events[0].payload, "\"c\\\"1\"");
  auto calls = shell.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "present");
  EXPECT_EQ(calls[0].arg, "main");

  // Quitting holds back only the window. The event for "c2" is still sent, which is why two events
  // are counted at the end.
  state->quitting = true;
  ASSERT_TRUE(set_active_context(app, *state, "c2").ok());
  EXPECT_EQ(shell.calls().size(), 1u) << "no window comes forward while quitting";

  test::write_file(dir_.path() / "blocker", "x");
  // The path now leads through an ordinary file, so the save for "c3" fails.
  state->device_path = dir_.path() / "blocker" / "device.json";
  auto failed = set_active_context(app, *state, "c3");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "shell");
  // The two events are those of the first id and "c2". Announcing "c3" would tell listeners of a
  // change that the caller saw fail.
  EXPECT_EQ(shell.events().size(), 2u) << "nothing is announced after a failed save";
}

}  // namespace
}  // namespace qm::app
