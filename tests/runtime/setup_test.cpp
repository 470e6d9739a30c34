// Start-up without a window: folders, the test provider address, the vault, the change hook
// and the registered state.
#include "runtime/setup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "commands/dispatch.h"
#include "runtime/headless_shell.h"
#include "store/changes.h"
#include "store/connection.h"
#include "store/tx.h"
#include "support/app_test.h"
#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

TEST(LaunchArguments, MatchWholeAndCaseSensitively) {
  struct Case {
    std::vector<std::string> args;
    bool tutorial, reset, hidden;
    std::optional<std::string> unknown;  // the argument the program refuses to start with
    // Last and with a default, so rows that are not about quitting can leave it out.
    bool quit = false;
  };
  // Except for the hidden check, the functions skip the first argument as the program's name: a
  // lone "--tutorial" sets nothing, while a lone "--hidden" hides. Each function judges the list
  // by itself, so "x" is reported as unknown although "--hidden" after it still counts. With
  // several unknown arguments the first one is reported, as "--tutorialx" is in the fourth row.
  const Case cases[] = {
      {{"quillmere"}, false, false, false, std::nullopt},
      {{"quillmere", "--tutorial"}, true, false, false, std::nullopt},
      {{"quillmere", "--tutorial-reset"}, true, true, false, std::nullopt},
      {{"quillmere", "--tutorialx", "--TUTORIAL", "--tutorial-"},
       false,
       false,
       false,
       "--tutorialx"},
      {{"quillmere", "x", "--hidden"}, false, false, true, "x"},
      {{"--hidden"}, false, false, true, std::nullopt},  // hidden scans the first argument too
      {{"--tutorial"}, false, false, false, std::nullopt},
      {{"quillmere", "--hidden", "--automation", "--tutorial"}, true, false, true, std::nullopt},
      {{"quillmere", "--hidden", "--memory-keychain"}, false, false, true, "--memory-keychain"},
      {{"quillmere", "--hidden="}, false, false, false, "--hidden="},
      {{"quillmere", ""}, false, false, false, ""},
      {{"quillmere", "--quit"}, false, false, false, std::nullopt, true},
      {{"--quit"}, false, false, false, std::nullopt, false},  // the program's own name
      {{"quillmere", "--Quit"}, false, false, false, "--Quit", false},
  };
  for (const Case& c : cases) {
    LaunchOptions o = parse_launch_options(c.args);
    // back() needs a non-empty list, so every row has at least one argument.
    EXPECT_EQ(o.tutorial, c.tutorial) << c.args.back();
    EXPECT_EQ(o.reset, c.reset) << c.args.back();
    EXPECT_EQ(launched_hidden(c.args), c.hidden) << c.args.back();
    EXPECT_EQ(unknown_launch_argument(c.args), c.unknown) << c.args.back();
    EXPECT_EQ(quit_requested(c.args), c.quit) << c.args.back();
  }
}

TEST(TestProviderAddress, AcceptsOnlyTheLoopbackWithAPort) {
  // The two flags give three outcomes: refused, accepted with an override, and accepted without
  // one, which is the result for an unset or empty value.
  struct Case {
    bool in_effect;
    const char* value;
    bool ok;
    bool override_set;
  };
  // The port rows sit on both sides of the limits: 1 and 65535 pass, 0 and 65536 do not. "08080"
  // and "+80" are refused although they would read as valid numbers, because the port must be
  // written as plain digits without a leading zero. In the last row the override is not in effect,
  // so a value that would otherwise be refused is ignored rather than reported.
  const Case cases[] = {
      {true, "http://127.0.0.1:8080", true, true},
      {true, "http://127.0.0.1:1", true, true},
      {true, "http://127.0.0.1:65535", true, true},
      {true, "http://127.0.0.1:", false, false},
      {true, "http://127.0.0.1:08080", false, false},
      {true, "http://127.0.0.1:0", false, false},
      {true, "http://127.0.0.1:65536", false, false},
      {true, "http://127.0.0.1:999999", false, false},
      {true, "http://127.0.0.1:+80", false, false},
      {true, "http://127.0.0.1:80/", false, false},
      {true, "http://localhost:80", false, false},
      {true, "https://127.0.0.1:80", false, false},
      {true, "", true, false},
      {true, nullptr, true, false},
      {false, "http://evil.example:80", true, false},
  };
  for (const Case& c : cases) {
    auto r = ai_base_url_override(c.in_effect, c.value);
    // A null pointer cannot be printed as a string, so the unset case gets a label of its own.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ASSERT_EQ(r.ok(), c.ok);
    if (r.ok()) {
      EXPECT_EQ(r.value().has_value(), c.override_set);
      if (c.override_set) {
        EXPECT_EQ(*r.value(), c.value);
      }
    }
  }
  auto bad = ai_base_url_override(true, "http://127.0.0.1:80/");
  EXPECT_EQ(bad.error(),
            "a stand-in provider is http://127.0.0.1:<port> and nothing else, not "
            "'http://127.0.0.1:80/'");
}

TEST(DataFolderPlacement, FollowsTheRunKind) {
  DataFolders d = data_folders(std::nullopt, "/d/app", "/c/app");
  EXPECT_EQ(d.vault, "/d/app/vault");
  EXPECT_EQ(d.config, "/c/app");
  EXPECT_EQ(d.data, "/d/app");
  EXPECT_EQ(d.model_root, "/d/app");
  // With a folder given, the two platform folders are not used at all: even the configuration
  // moves under /q.
  DataFolders q = data_folders(fs::path("/q"), "/d/app", "/c/app");
  EXPECT_EQ(q.vault, "/q/vault");
  EXPECT_EQ(q.config, "/q/config");
  EXPECT_EQ(q.data, "/q");
  EXPECT_EQ(q.model_root, "/q");
  // Only the model root stays at the base folder; vault, config and data go one level down into
  // "tutorial".
  DataFolders t = tutorial_data_folders("/b");
  EXPECT_EQ(t.vault, "/b/tutorial/vault");
  EXPECT_EQ(t.config, "/b/tutorial/config");
  EXPECT_EQ(t.data, "/b/tutorial");
  EXPECT_EQ(t.model_root, "/b");

  {
    test::ScopedEnv home("HOME", "/home/u");
    // With XDG_DATA_HOME unset the data folder falls back to .local/share under HOME, while the
    // configuration follows XDG_CONFIG_HOME.
    test::ScopedEnv xd("XDG_DATA_HOME", std::nullopt);
    test::ScopedEnv xc("XDG_CONFIG_HOME", "/cfg");
    auto f = resolve_app_folders();
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->data, "/home/u/.local/share/app.quillmere.Quillmere");
    EXPECT_EQ(f->config, "/cfg/app.quillmere.Quillmere");
  }
  {
    test::ScopedEnv home("HOME", std::nullopt);
    // A relative path does not count, and without HOME there is no fallback, so the whole call
    // fails even though the configuration folder could be found.
    test::ScopedEnv xd("XDG_DATA_HOME", "relative/is/ignored");
    test::ScopedEnv xc("XDG_CONFIG_HOME", "/cfg");
    EXPECT_FALSE(resolve_app_folders().ok());
  }
  {
    // The two functions read this variable differently: an empty value names no folder, yet its
    // mere presence turns the single instance off.
    test::ScopedEnv dir("QM_DATA_DIR", "");
    EXPECT_FALSE(qm_data_dir_in_effect()) << "empty is not in effect";
    test::ScopedEnv single("QM_SINGLE_INSTANCE", std::nullopt);
    EXPECT_FALSE(single_instance_wanted()) << "present, even empty, turns it off";
  }
  {
    test::ScopedEnv dir("QM_DATA_DIR", "/x");
    // Here presence is what counts again: even an empty QM_SINGLE_INSTANCE turns the single
    // instance back on for a run with its own data folder.
    test::ScopedEnv single("QM_SINGLE_INSTANCE", "");
    EXPECT_TRUE(single_instance_wanted());
    EXPECT_EQ(qm_data_dir_in_effect(), fs::path("/x"));
  }
  {
    test::ScopedEnv dir("QM_DATA_DIR", std::nullopt);
    EXPECT_TRUE(single_instance_wanted());
  }
}

TEST(VaultFailure, PrintsShowsTheDialogThenExitsWithOne) {
  HeadlessShell shell;
  AppHandle app(shell, 1);
  testing::internal::CaptureStderr();
  report_vault_failure(app, "database error: file is not a database", "/data/vault");
  // Waiting for the exit first means the message and the dialog are complete before they are read
  // below.
  EXPECT_EQ(shell.wait_for_exit(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[quillmere] could not open the vault: database error: file is not a database\n");
  auto dialogs = shell.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, MessageDialog::Kind::Error);
  EXPECT_EQ(dialogs[0].title, "Quillmere can't open your data");
  EXPECT_EQ(dialogs[0].text,
            "database error: file is not a database\n\nYour data folder:\n/data/vault");
}

// A QM_DATA_DIR run on a temporary folder.
class SetupTest : public ::testing::Test {
 protected:
  // Also runs after tests that registered no state or closed the store themselves, so
  // close_app_store has to cope with both.
  void TearDown() override { close_app_store(app_); }

  Result<SetupOutcome, std::string> run_setup() {
    // Set only while setup_app runs; a test that starts a second app on the folder sets the
    // variable again itself.
    test::ScopedEnv dir("QM_DATA_DIR", dir_.path().string());
    return setup_app(app_, LaunchState{});
  }
  fs::path device_path() const { return dir_.path() / "config" / "device.json"; }

  // Declared first and so destroyed last, after the app handle and the shell that worked on the
  // folder.
  test::TempDir dir_;
  HeadlessShell shell_;
  AppHandle app_{shell_, 2};
};

TEST_F(SetupTest, OpensTheVaultRegistersStateAndForwardsChanges) {
  // Unset so that an address left in the developer's environment cannot decide the result of
  // setup.
  test::ScopedEnv url("QM_AI_BASE_URL", std::nullopt);
  auto r = run_setup();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value(), SetupOutcome::Ready);
  auto state = app_.app_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->device_path, device_path());
  EXPECT_TRUE(fs::exists(dir_.path() / "vault" / "kestrow.db"));
  EXPECT_EQ(test::read_file(device_path()), device_settings_json(state->settings));
  EXPECT_EQ(state->store->shared->device_id, state->settings.device_id);

  auto st = store::write_tx(*state->store, [](store::Tx& tx) -> CoreStatus {
    return store::record_change(tx, "capture", "k1", "put", 1);
  });
  ASSERT_TRUE(st.ok()) << st.error().message();
  // The event is expected as soon as write_tx has returned; the test does not poll for it.
  auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "qm://changed");
  EXPECT_EQ(events[0].label, "") << "to every window";
  test::ReplyCatcher catcher;
  // Asking for changes after 0 in a new vault returns the one just recorded, so the reply body can
  // be compared with the event's payload byte for byte.
  ASSERT_TRUE(
      dispatch_command(app_, {"changes_since", false, R"({"after":0})", "main"}, catcher.path()));
  EXPECT_EQ(events[0].payload, catcher.wait().body) << "the same batch either way";
}

TEST_F(SetupTest, ClearsARememberedContextTheVaultNoLongerHolds) {
  // The settings are written before the first setup, so the config folder does not exist yet.
  fs::create_directories(device_path().parent_path());
  DeviceSettings s = default_device_settings();
  s.active_context_id = "gone";
  ASSERT_TRUE(save_device_settings(s, device_path()).ok());
  ASSERT_TRUE(run_setup().ok());
  auto state = app_.app_state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->settings.active_context_id);
  // The same device id shows that the saved file was read and only its context cleared, not
  // replaced by new defaults.
  EXPECT_EQ(state->settings.device_id, s.device_id);
  EXPECT_NE(test::read_file(device_path()).find("\"active_context_id\": null"), std::string::npos);
}

TEST_F(SetupTest, KeepsALiveContextAndClearsAnArchivedOne) {
  // A first run makes the vault; two contexts are put in it directly.
  ASSERT_TRUE(run_setup().ok());
  auto first = app_.app_state();
  // "live" gets a null archived_at and "shelved" gets 5; any non-null time marks a context as
  // archived.
  for (auto [id, archived] : {std::pair{"live", false}, std::pair{"shelved", true}}) {
    auto st = store::write_tx(*first->store, [&](store::Tx& tx) -> CoreStatus {
      QM_TRY(tx.conn.execute(
          "INSERT INTO contexts(id, title, last_active_at, created_at, updated_at, archived_at) "
          "VALUES (?1, 't', 0, 0, 0, ?2)",
          {std::string(id), archived ? store::SqlValue(int64_t{5}) : store::sql_null()}));
      return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
  // Closed so that the apps below open the vault anew; first still holds the state, so its
  // settings stay readable.
  close_app_store(app_);

  // Each pass saves one id as the remembered context and starts a fresh app on the same vault:
  // "live" must survive setup, "shelved" must come back empty.
  for (auto [id, stays] : {std::pair{"live", true}, std::pair{"shelved", false}}) {
    DeviceSettings s = first->settings;
    s.active_context_id = id;
    ASSERT_TRUE(save_device_settings(s, device_path()).ok());
    HeadlessShell shell;
    AppHandle app(shell, 1);
    test::ScopedEnv dir("QM_DATA_DIR", dir_.path().string());
    ASSERT_TRUE(setup_app(app, LaunchState{}).ok());
    EXPECT_EQ(app.app_state()->settings.active_context_id.has_value(), stays) << id;
    close_app_store(app);
  }
}

TEST_F(SetupTest, KeepsARememberedContextWhenOnlyTheCheckFails) {
  ASSERT_TRUE(run_setup().ok());
  auto first = app_.app_state();
  DeviceSettings s = first->settings;
  close_app_store(app_);
  // No context can be read (though they can be counted): the failure is the vault's, not the
  // context's.
  {
    // Opened without the create flag, so a wrong path fails here instead of making an empty
    // database.
    auto raw = store::Connection::open((dir_.path() / "vault" / "kestrow.db").string(),
                                       SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw.ok()) << raw.error().message();
    ASSERT_TRUE(
        raw->execute("ALTER TABLE contexts RENAME COLUMN origin_identity TO identity_away", {})
            .ok());
  }
  // The vault holds no such context, so a check that worked would clear it; that it survives below
  // can only come from the failed check.
  s.active_context_id = "remembered";
  ASSERT_TRUE(save_device_settings(s, device_path()).ok());
  const std::string saved = test::read_file(device_path());

  HeadlessShell shell;
  AppHandle app(shell, 1);
  testing::internal::CaptureStderr();
  // The lambda ends the variable's scope as soon as setup returns, while the result stays
  // available for the checks.
  Result<SetupOutcome, std::string> r = [&] {
    test::ScopedEnv dir("QM_DATA_DIR", dir_.path().string());
    return setup_app(app, LaunchState{});
  }();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value(), SetupOutcome::Ready) << err;
  EXPECT_EQ(app.app_state()->settings.active_context_id, "remembered");
  EXPECT_EQ(test::read_file(device_path()), saved) << "device.json is not rewritten";
  EXPECT_EQ(err,
            "[quillmere] could not check the remembered active context: database error: no such "
            "column: origin_identity\n");
  close_app_store(app);
}

TEST_F(SetupTest, TheRunsKeyStoreFollowsTheFolderAndTheKeychainOption) {
  test::ScopedEnv url("QM_AI_BASE_URL", std::nullopt);
  const std::string service = keystore::key_store_service_for_folder(dir_.path());
  {
    HeadlessShell shell;
    AppHandle app(shell, 1);
    test::ScopedEnv dir("QM_DATA_DIR", dir_.path().string());
    SetupOptions memory;
    // Secrets then live in memory, so the set and get below work without a keyring, under the
    // service name derived from the folder.
    memory.memory_keychain = true;
    ASSERT_TRUE(setup_app(app, LaunchState{}, memory).ok());
    auto keys = app.app_state()->key_store;
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->service(), service);
    ASSERT_TRUE(keys->set("openai", "sk-1").ok());
    EXPECT_EQ(keys->get("openai").value(), "sk-1");
    close_app_store(app);
  }
  // By default the keyring holds the secrets; with no session bus to reach it every call fails
  // with the keyring's message instead of quietly keeping secrets in memory.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string());
  auto r = run_setup();
  // Setup succeeds without a reachable keyring; the failure shows only when a key is asked for.
  ASSERT_TRUE(r.ok()) << r.error();
  auto keys = app_.app_state()->key_store;
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->service(), service);
  auto got = keys->get("openai");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("the credential store ", 0), 0u) << got.error();
  // Without a data folder the store uses the default service name instead of one derived from a
  // folder.
  EXPECT_EQ(make_run_key_store(std::nullopt, SetupOptions{})->service(),
            keystore::default_key_store_service());
}

TEST_F(SetupTest, BadTestProviderAddressStopsSetup) {
  test::ScopedEnv url("QM_AI_BASE_URL", "http://127.0.0.1:0");
  auto r = run_setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "a stand-in provider is http://127.0.0.1:<port> and nothing else, not "
            "'http://127.0.0.1:0'");
  // A refused address is an error returned to the caller, and it comes before any state is
  // registered.
  EXPECT_FALSE(app_.app_state());
}

TEST_F(SetupTest, VaultThatCannotOpenIsReportedAndNothingIsRegistered) {
  // A plain file under the name of the vault folder makes opening the vault fail.
  test::write_file(dir_.path() / "vault", "a file where the vault folder belongs");
  testing::internal::CaptureStderr();
  auto r = run_setup();
  // The result is ok although the vault did not open: the failure was already shown to the user,
  // and the outcome value tells the caller so.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), SetupOutcome::VaultFailureReported);
  EXPECT_EQ(shell_.wait_for_exit(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[quillmere] could not open the vault: ", 0), 0u) << err;
  EXPECT_FALSE(app_.app_state());
  auto dialogs = shell_.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].text.find("\n\nYour data folder:\n" + (dir_.path() / "vault").string()),
            std::string::npos);
}

TEST_F(SetupTest, QuitClosesTheVaultForWrites) {
  ASSERT_TRUE(run_setup().ok());
  // This shared pointer keeps the state alive past the close, so its flags and the refused write
  // can be checked.
  auto state = app_.app_state();
  close_app_store(app_);
  EXPECT_TRUE(state->quitting.load());
  EXPECT_TRUE(state->store->shared->closing.load());
  auto st = store::write_tx(*state->store, [](store::Tx& tx) -> CoreStatus {
    return store::record_change(tx, "capture", "k", "put", 1);
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "invalid input: Quillmere is closing and is not saving anything new");
  // The write-ahead log was checkpointed away.
  fs::path wal = dir_.path() / "vault" / "kestrow.db-wal";
  // Either a removed or an emptied log will do. The existence test comes first because file_size
  // throws for a missing file.
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

}  // namespace
}  // namespace qm::app
