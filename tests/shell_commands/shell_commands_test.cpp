// The shell's commands through the dispatcher, with the JSON a page sends.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "commands/dispatch.h"
#include "runtime/command_bar.h"
#include "runtime/device_settings.h"
#include "runtime/global_shortcuts.h"
#include "runtime/recording_shell.h"
#include "runtime/settings_view.h"
#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;
using testing::RecordingShell;

// Each test starts with a new state and handle over a RecordingShell, which notes calls and events
// for the checks. taken() hands out the calls noted so far and empties the list, while events()
// keeps its entries.
class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<AppHandle>(shell_, 2);
    state_ = std::make_shared<AppState>();
    // Settings are saved into the test's own temporary folder.
    state_->device_path = dir_ / "device.json";
    state_->settings = default_device_settings();
    // Commands that need the state are refused until it is registered. The test keeps its own
    // pointer to the same object, so it can change and inspect what the commands work on.
    app_->register_app_state(state_);
  }

  // Sends one command as a page would and waits up to ten seconds for its reply. For an unknown
  // name dispatch_command returns false, and the not-found text is returned without waiting.
  Reply call(const std::string& name, const std::string& body = "{}",
             const std::string& window = "main") {
    Invocation inv;
    inv.name = name;
    inv.body = body;
    inv.window = window;
    // Shared ownership lets the callback be copied and keeps the promise alive for as long as the
    // callback exists.
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    if (!dispatch_command(*app_, inv, [p](Reply r) { p->set_value(std::move(r)); })) {
      return Reply{ReplyKind::Text, not_found_text(name)};
    }
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  static std::string error_message(const Reply& r) {
    EXPECT_EQ(r.kind, ReplyKind::Error) << r.body;
    auto at = r.body.find("\"message\":\"");
    // Skips the 11 characters of "message":" and drops the closing quote and brace, 13 in all.
    // This works only while message is the last key, and escapes inside the text are not decoded.
    return at == std::string::npos ? r.body : r.body.substr(at + 11, r.body.size() - at - 13);
  }

  // Member order matters: dir_ is initialised from tmp_, and app_ comes after shell_ so that it is
  // destroyed before the shell it uses.
  test::TempDir tmp_{"qm-shellcmd"};
  fs::path dir_ = tmp_.path();
  RecordingShell shell_;
  std::unique_ptr<AppHandle> app_;
  std::shared_ptr<AppState> state_;
};

TEST_F(ShellCommandsTest, SettingsViewHasItsKeysInOrder) {
  // Set for one shortcut only: capture_error carries the text while switch_error stays null.
  state_->shortcut_errors["capture"] = "Could not register X";
  Reply r = call("settings_get");
  ASSERT_EQ(r.kind, ReplyKind::Value) << r.body;
  // Comparing the whole body catches a moved, missing or added key. The device id is taken from
  // the state, since the test does not fix its value.
  std::string expected =
      "{\"capture_shortcut\":\"Cmd+Shift+Space\","
      "\"default_capture_shortcut\":\"Cmd+Shift+Space\","
      "\"capture_error\":\"Could not register X\","
      "\"switch_shortcut\":\"Cmd+Shift+J\","
      "\"default_switch_shortcut\":\"Cmd+Shift+J\",\"switch_error\":null,"
      "\"active_context_id\":null,\"autostart\":false,"
      "\"autostart_available\":true,\"vault_path\":\"\",\"device_id\":\"" +
      state_->settings.device_id + "\",\"app_version\":\"0.1.0\",\"platform_note\":null}";
  EXPECT_EQ(r.body, expected);
}

TEST_F(ShellCommandsTest, ChangingAShortcut) {
  // Registered as at start-up.
  register_startup_shortcuts(*app_);
  // The setting's text is translated for the shell: Cmd becomes <Super>, and the letter J becomes
  // j.
  EXPECT_EQ(shell_.taken(),
            (std::vector<std::string>{"bind <Shift><Super>space", "bind <Shift><Super>j"}));

  // The which value is matched with its case, so "Capture" is unknown. Outer spaces are dropped:
  // two spaces count as empty, and " Ctrl+Alt+K " is stored without them. Clashes are found by key
  // combination and not by spelling, yet the message repeats the text as it was typed.
  struct Case {
    const char* which;
    const char* shortcut;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"Capture", "Ctrl+K", "unknown shortcut"},
      {"capture", "  ", "The capture shortcut can't be empty."},
      {"capture", "cmd+shift+j",
       "cmd+shift+j is already used for the other shortcut. Each shortcut does one thing."},
      // The same combination spelt another way clashes too.
      {"capture", "Shift + Super + J",
       "Shift + Super + J is already used for the other shortcut. Each shortcut does one thing."},
      {"capture", "Cmd+Nope", "'Cmd+Nope' is not a valid shortcut (unknown key 'Nope')"},
      {"capture", " Ctrl+Alt+K ", nullptr},
  };
  for (const auto& c : cases) {
    Reply r = call("settings_set_shortcut", std::string("{\"which\":\"") + c.which +
                                                "\",\"shortcut\":\"" + c.shortcut + "\"}");
    if (c.refusal) {
      EXPECT_EQ(error_message(r), c.refusal) << c.shortcut;
    } else {
      ASSERT_EQ(r.kind, ReplyKind::Value) << r.body;
      EXPECT_NE(r.body.find("\"capture_shortcut\":\"Ctrl+Alt+K\""), std::string::npos) << r.body;
    }
  }
  // Only the last case reached the shell; the five refusals before it made no calls. The old
  // combination is released before the new one is bound.
  EXPECT_EQ(shell_.taken(),
            (std::vector<std::string>{"unbind <Shift><Super>space", "bind <Control><Alt>k"}));
  // Read back from disk, because a change held only in memory would be lost at the next start.
  auto saved = load_device_settings(state_->device_path);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->capture_shortcut, "Ctrl+Alt+K");

  // A refused registration keeps the old shortcut working and the settings unchanged.
  shell_.refused_accelerators.insert("<Control>q");
  Reply r = call("settings_set_shortcut", R"({"which":"capture","shortcut":"Ctrl+Q"})");
  EXPECT_EQ(error_message(r),
            "Could not register Ctrl+Q: taken. Another application may be using it.");
  // The old shortcut is released, the new one is refused, and the old one is bound again. Without
  // that third call the user would be left with no capture shortcut.
  EXPECT_EQ(shell_.taken(), (std::vector<std::string>{"unbind <Control><Alt>k", "bind <Control>q",
                                                      "bind <Control><Alt>k"}));
  EXPECT_EQ(state_->settings.capture_shortcut, "Ctrl+Alt+K");

  // An empty switch shortcut releases the old one.
  r = call("settings_set_shortcut", R"({"which":"switch","shortcut":""})");
  ASSERT_EQ(r.kind, ReplyKind::Value) << r.body;
  EXPECT_NE(r.body.find("\"switch_shortcut\":\"\""), std::string::npos);
  // Empty text is accepted for the switch shortcut, though it is refused for capture. The old one
  // is released and nothing is bound in its place.
  EXPECT_EQ(shell_.taken(), (std::vector<std::string>{"unbind <Shift><Super>j"}));
}

TEST_F(ShellCommandsTest, AShortcutThatFailedAtStartIsNotReleasedWhenChanged) {
  shell_.refused_accelerators.insert("<Shift><Super>space");
  register_startup_shortcuts(*app_);
  EXPECT_EQ(state_->shortcut_errors["capture"],
            "Could not register Cmd+Shift+Space: taken. Another application may be using it.");
  // Drops the calls made at start-up, so that the check below sees only those of the change.
  shell_.taken();
  Reply r = call("settings_set_shortcut", R"({"which":"capture","shortcut":"Ctrl+Space"})");
  ASSERT_EQ(r.kind, ReplyKind::Value) << r.body;
  EXPECT_NE(r.body.find("\"capture_error\":null"), std::string::npos);
  // No unbind comes first, because the start-up registration failed and there is nothing to
  // release. The successful change also clears the stored error.
  EXPECT_EQ(shell_.taken(), (std::vector<std::string>{"bind <Control>space"}));
}

TEST_F(ShellCommandsTest, TutorialRefusesSettingsChangesAndSwitches) {
  state_->tutorial_mode = true;
  EXPECT_EQ(error_message(call("settings_set_shortcut", R"({"which":"capture","shortcut":"F2"})")),
            "Global shortcuts are changed from your own workspace, not from the tutorial.");
  EXPECT_EQ(error_message(call("settings_set_autostart", R"({"enabled":true})")),
            "Launch at login cannot be changed from the tutorial.");
  EXPECT_EQ(error_message(call("tutorial_enter", R"({"restart":true})")),
            "The tutorial is already open.");
  Reply view = call("settings_get");
  // The view reports the same limits that the commands enforce: autostart is unavailable and a
  // note is given for the page to show.
  EXPECT_NE(view.body.find("\"autostart_available\":false"), std::string::npos);
  EXPECT_NE(view.body.find(std::string("\"platform_note\":\"") + kTutorialSettingsNote + "\""),
            std::string::npos);
  Reply env = call("app_environment");
  EXPECT_EQ(env.body, R"({"tutorial":true,"tutorial_supported":true,"fresh":false})");

  // With the flag off the rules turn round: leaving or resetting the tutorial is refused, and
  // autostart can be changed.
  state_->tutorial_mode = false;
  EXPECT_EQ(error_message(call("tutorial_exit")), "This is not the tutorial.");
  EXPECT_EQ(error_message(call("tutorial_reset")),
            "Only the tutorial can be reset, from inside the tutorial.");
  Reply on = call("settings_set_autostart", R"({"enabled":true})");
  EXPECT_NE(on.body.find("\"autostart\":true"), std::string::npos) << on.body;
}

TEST_F(ShellCommandsTest, TutorialEnterAsksForTheRightRelaunch) {
  // A missing restart and a null one both count as false; only true asks for the reset argument.
  struct Case {
    const char* body;
    const char* arg;
  } cases[] = {{"{}", "--tutorial"},
               {R"({"restart":null})", "--tutorial"},
               {R"({"restart":true})", "--tutorial-reset"}};
  for (const auto& c : cases) {
    state_->quitting = true;  // an ongoing quit: only the relaunch list is replaced
    Reply r = call("tutorial_enter", c.body);
    ASSERT_EQ(r.kind, ReplyKind::Value) << r.body;
    ASSERT_TRUE(state_->relaunch_args.has_value());
    EXPECT_EQ(*state_->relaunch_args, std::vector<std::string>{c.arg});
  }
  // A value of the wrong type is answered with plain text, not with the Error kind that carries a
  // code and a message.
  Reply bad = call("tutorial_enter", R"({"restart":"yes"})");
  EXPECT_EQ(bad.kind, ReplyKind::Text);
}

TEST_F(ShellCommandsTest, CaptureWindowCommands) {
  // The width stays at 680 while the height is held between 120 and 560 and loses its fraction: 80
  // becomes 120, 1000 becomes 560 and 150.7 becomes 150.
  struct Case {
    const char* height;
    const char* size;
  } cases[] = {{"80", "size capture 680x120"},
               {"1000", "size capture 680x560"},
               {"300", "size capture 680x300"},
               {"150.7", "size capture 680x150"}};
  for (const auto& c : cases) {
    EXPECT_EQ(call("capture_window_resize", std::string("{\"height\":") + c.height + "}").body,
              "null");
    EXPECT_EQ(shell_.taken(), std::vector<std::string>{c.size});
  }
  EXPECT_EQ(call("capture_window_set_sticky", R"({"sticky":true})").body, "null");
  EXPECT_TRUE(state_->pinned);
  // Showing the bar unpins it; with no pointer position it is centred.
  EXPECT_EQ(call("bar_show", R"({"mode":"unknown-mode"})").body, "null");
  EXPECT_FALSE(state_->pinned);
  EXPECT_EQ(shell_.taken(), std::vector<std::string>{"center"});
  auto events = shell_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().label, "capture");
  EXPECT_EQ(events.back().name, "qm://bar-shown");
  // The mode is passed to the page as it was sent, even when it is not a known one. With no active
  // context, both context fields are null.
  EXPECT_EQ(events.back().payload,
            R"({"mode":"unknown-mode","active_context_id":null,"active_context_title":null})");

  shell_.pointer = ScreenPoint{2000, 10};
  shell_.monitor = ScreenRect{1920, 0, 2560, 1440};
  shell_.outer = ScreenSize{1360, 300};
  call("bar_show", R"({"mode":"capture"})");
  // The window's outer width of 1360 is used, not the configured 680: x is 1920 + (2560 - 1360) /
  // 2 = 2520.
  EXPECT_EQ(shell_.taken(), std::vector<std::string>{"move 2520 259"});

  // During a quit the command still answers null, but the page gets no event. As events() keeps
  // its entries, equal sizes mean that nothing was added.
  state_->quitting = true;
  size_t before = shell_.events().size();
  EXPECT_EQ(call("bar_show", R"({"mode":"capture"})").body, "null");
  EXPECT_EQ(shell_.events().size(), before);
}

TEST_F(ShellCommandsTest, BarPositionArithmetic) {
  // The bar is centred across the monitor and placed 18 percent down, relative to the monitor's
  // own origin. Fractions are cut towards zero: a width of 681 on 680 gives -0.5 and so 0, and 683
  // gives -1.5 and so -1. In the last case y is 200 + 184.32, cut to 384.
  struct Case {
    ScreenRect monitor;
    int width;
    int x;
    int y;
  } cases[] = {
      {{1920, 0, 2560, 1440}, 1360, 2520, 259},
      {{0, 0, 1001, 100}, 680, 160, 18},
      {{0, 0, 680, 100}, 681, 0, 18},
      {{0, 0, 680, 100}, 683, -1, 18},
      {{-1280, 200, 1280, 1024}, 680, -980, 384},
  };
  for (const auto& c : cases) {
    auto p = bar_position(c.monitor, c.width);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST_F(ShellCommandsTest, ActiveContextSetSavesAndAnnouncesNothing) {
  EXPECT_EQ(call("active_context_set", R"({"id":"0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b"})").body,
            "null");
  EXPECT_EQ(load_device_settings(state_->device_path)->active_context_id,
            std::optional<std::string>("0190a3b4-c5d6-7e8f-9a0b-1c2d3e4f5a6b"));
  // A call without an id clears the active context, and that is saved as well.
  EXPECT_EQ(call("active_context_set", "{}").body, "null");
  EXPECT_FALSE(load_device_settings(state_->device_path)->active_context_id.has_value());
  // The main window made the change itself: it is neither told again nor brought forward.
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_TRUE(shell_.calls().empty());

  // A folder that cannot take device.json: the save's error, code "shell".
  state_->device_path = dir_ / "device.json" / "inside-a-file";
  // This makes device.json a plain file, so the path set above needs a folder where a file stands
  // and the save has to fail. The stream closes at the end of the statement, before the command
  // runs.
  std::ofstream(dir_ / "device.json") << "{}";
  Reply r = call("active_context_set", R"({"id":"x"})");
  EXPECT_EQ(r.kind, ReplyKind::Error);
  // Only the start is compared, because the rest of the message can differ between systems.
  EXPECT_EQ(r.body.rfind("{\"code\":\"shell\",\"message\":", 0), 0u) << r.body;
}

TEST_F(ShellCommandsTest, FlushDoneArgumentsAreChecked) {
  // No flush has been started in this test, and a well-formed call is still answered with null.
  EXPECT_EQ(call("app_flush_done", R"({"id":1,"failed":0})").body, "null");
  // The refusal has to name both the command and the missing argument.
  Reply r = call("app_flush_done", R"({"failed":0})");
  EXPECT_EQ(r.kind, ReplyKind::Text);
  EXPECT_NE(r.body.find("app_flush_done"), std::string::npos);
  EXPECT_NE(r.body.find("`id`"), std::string::npos);
}

TEST_F(ShellCommandsTest, PressingAShortcutOpensTheBarInItsMode) {
  // Pressed keys are matched as combinations, so Super+Shift+J finds the setting Cmd+Shift+J. With
  // an empty switch shortcut the capture one must still work.
  struct Case {
    const char* switch_text;
    const char* pressed;
    const char* mode;
  } cases[] = {
      {"Cmd+Shift+J", "Super+Shift+J", "switch"},
      {"Cmd+Shift+J", "Cmd+Shift+Space", "capture"},
      {"", "Cmd+Shift+Space", "capture"},
  };
  for (const auto& c : cases) {
    state_->settings.switch_shortcut = c.switch_text;
    // Called directly, as if the shell had reported the key press, so nothing needs to be
    // registered first.
    handle_global_shortcut(*app_, parse_shortcut(c.pressed).value());
    auto events = shell_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().payload.find(std::string("\"mode\":\"") + c.mode + "\""),
              std::string::npos)
        << c.pressed;
  }
}

}  // namespace
}  // namespace qm::app
