// Start-up and the tutorial's vault: a tutorial run seeds its own vault and opens the example's
// context, keeps what was done in it, starts an unfinished seed afresh; a run of the user's
// own workspace refuses the tutorial's vault; and the user's own vault is never touched.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "runtime/headless_shell.h"
#include "runtime/setup.h"
#include "runtime/tutorial_folder.h"
#include "services/contexts/context_service.h"
#include "services/tutorial/vault_environment.h"
#include "store/connection.h"
#include "store/tx.h"
#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// Every file under a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Paths are stored relative to the folder, so two snapshots of it compare equal exactly when the
  // same files hold the same bytes. Directories add no entry, so an empty one appearing or going
  // is not noticed. The folder must exist, because the iterator throws otherwise.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = test::read_file(e);
  }
  return files;
}

// One run of the program's start-up on the base folder (QM_DATA_DIR), closed when it ends.
class StartedRun {
 public:
  // The two environment objects are locals and end with the constructor, so setup_app has to be
  // called within it. A run of the user's own workspace gets the base folder through QM_DATA_DIR
  // alone; a tutorial run also gets it in the launch state.
  StartedRun(const fs::path& base, bool tutorial) {
    test::ScopedEnv dir("QM_DATA_DIR", base.string());
    test::ScopedEnv url("QM_AI_BASE_URL", std::nullopt);
    LaunchState launch;
    if (tutorial) {
      launch.tutorial_mode = true;
      launch.tutorial_base = base;
    }
    SetupOptions options;
    options.memory_keychain = true;
    // gtest allows one capture of stderr at a time, so it is opened just before set-up and ended
    // straight after, leaving the next run free to open its own.
    testing::internal::CaptureStderr();
    auto r = setup_app(app_, launch, options);
    stderr_ = testing::internal::GetCapturedStderr();
    // A refused vault still comes back as an ok result, with an outcome other than Ready. Tests
    // that expect a refusal therefore pass this check, and only an error result fails it.
    EXPECT_TRUE(r.ok()) << r.error();
    outcome_ = r.ok() ? r.value() : SetupOutcome::VaultFailureReported;
  }
  // Closing here lets a test put a run in its own block and then open the same vault again, or
  // read its files, once the block has ended. It also runs after a refused start.
  ~StartedRun() { close_app_store(app_); }

  bool ready() const { return outcome_ == SetupOutcome::Ready; }
  std::shared_ptr<AppState> state() { return app_.app_state(); }
  // Valid only after ready() was true: a refused start leaves state() null, and this dereferences
  // it.
  store::Store& store() { return *state()->store; }
  // The failure dialog's first paragraph, once the program has ended with code 1.
  std::string refusal() {
    // The exit is awaited before the dialogs are read, so the text is complete. "A\n\nB" gives
    // "A"; with no blank line find returns npos and substr keeps the whole text.
    EXPECT_EQ(shell_.wait_for_exit(), 1);
    auto dialogs = shell_.dialogs();
    if (dialogs.empty()) return "";
    return dialogs[0].text.substr(0, dialogs[0].text.find("\n\n"));
  }
  int64_t count(const char* sql) {
    store::ReadLock lock(store());
    auto n = store::query_i64(lock.conn(), sql);
    EXPECT_TRUE(n.ok()) << sql;
    // No COUNT can be -1, so a failed query also fails the comparison made by the caller.
    return n.ok() ? n.value() : -1;
  }
  std::string add_context(const char* title) {
    auto c = services::create_context(store(), services::NewContext{title, {}, {}, {}});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c->id : "";
  }

 private:
  // app_ is constructed from shell_, so shell_ must be declared first; it is then also destroyed
  // last.
  HeadlessShell shell_;
  AppHandle app_{shell_, 2};
  SetupOutcome outcome_ = SetupOutcome::VaultFailureReported;
  std::string stderr_;
};

// gtest builds a new fixture for each test, so each gets its own temporary base folder. The runs
// inside one test share that folder, which is how a restart is played out.
class TutorialStartupTest : public ::testing::Test {
 protected:
  // What the program's entry does for --tutorial-reset before set-up.
  void reset_folder() {
    // A failed ASSERT here leaves only this helper, and the calling test goes on. The folder is
    // ensured after the reset because a tutorial run expects it to be there.
    ASSERT_TRUE(reset_tutorial(base()).ok());
    ASSERT_TRUE(ensure_tutorial_folder(base()).ok());
  }
  const fs::path& base() const { return dir_.path(); }
  fs::path tutorial_vault() const { return base() / "tutorial" / "vault"; }

  test::TempDir dir_;
};

// The first run sits in a block so that its store is closed before the second run opens the same
// vault.
TEST_F(TutorialStartupTest, ATutorialRunSeedsItsVaultOpensTheAppAndKeepsWhatWasDone) {
  ASSERT_TRUE(ensure_tutorial_folder(base()).ok());
  std::string opened;
  {
    StartedRun run(base(), true);
    ASSERT_TRUE(run.ready());
    EXPECT_EQ(run.state()->store->vault_dir, tutorial_vault());
    ASSERT_TRUE(run.state()->settings.active_context_id);
    opened = *run.state()->settings.active_context_id;
    auto ctx = services::get_context_locked(run.store(), opened);
    ASSERT_TRUE(ctx.ok());
    EXPECT_EQ(ctx->title, "Build a desktop app");
    // The id is looked for in the file's raw text, which shows it was saved and not only held in
    // memory. The match depends on the single space after the colon.
    EXPECT_NE(test::read_file(base() / "tutorial" / "config" / "device.json")
                  .find("\"active_context_id\": \"" + opened + "\""),
              std::string::npos);
    EXPECT_EQ(run.count("SELECT COUNT(*) FROM contexts"), 3);
    run.add_context("Mine, made in the tutorial");
  }
  EXPECT_FALSE(fs::exists(base() / "vault")) << "the user's own vault is not made by the tutorial";

  // Started again: the example as it was left, not seeded over.
  StartedRun again(base(), true);
  ASSERT_TRUE(again.ready());
  // Three seeded contexts and one added make four. Three would mean the vault was seeded afresh,
  // and seven that a second seed was laid on top.
  EXPECT_EQ(again.count("SELECT COUNT(*) FROM contexts"), 4);
  EXPECT_EQ(again.count("SELECT COUNT(*) FROM folders"), 1);
  EXPECT_EQ(again.state()->settings.active_context_id, opened);
}

TEST_F(TutorialStartupTest, AnUnfinishedSeedIsThrownAwayAndSeededAgain) {
  ASSERT_TRUE(ensure_tutorial_folder(base()).ok());
  std::string vault_id;
  {
    StartedRun run(base(), true);
    ASSERT_TRUE(run.ready());
    run.add_context("Left over");
    // As if the seed had stopped half way.
    auto st = store::write_tx(run.store(), [](store::Tx& tx) -> CoreStatus {
      // Only this row goes. All four contexts stay, so the next run has to judge by the row and
      // not by whether the vault has contents.
      QM_TRY(tx.conn.execute("DELETE FROM app_meta WHERE key = 'tutorial_seed'", {}));
      return {};
    });
    ASSERT_TRUE(st.ok());
    vault_id = *store::get_app_meta(run.store(), "vault_id").value();
  }
  // This file lies outside the vault, to show that starting afresh also clears the page storage
  // beside it, while the folder's marker file stays.
  test::write_file(base() / "tutorial" / "webview" / "page", "old page storage");

  StartedRun run(base(), true);
  ASSERT_TRUE(run.ready());
  auto env = services::vault_environment(run.store());
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env.value(), services::VaultEnvironment::Seeded);
  EXPECT_EQ(run.count("SELECT COUNT(*) FROM contexts"), 3) << "nothing of the broken seed stays";
  EXPECT_NE(*store::get_app_meta(run.store(), "vault_id").value(), vault_id) << "a new vault";
  EXPECT_FALSE(fs::exists(base() / "tutorial" / "webview"));
  EXPECT_TRUE(fs::exists(base() / "tutorial" / kTutorialMarkerName));
  ASSERT_TRUE(run.state()->settings.active_context_id);
  EXPECT_EQ(
      services::get_context_locked(run.store(), *run.state()->settings.active_context_id)->title,
      "Build a desktop app");
}

TEST_F(TutorialStartupTest, TheUsersOwnVaultIsNeverChangedByTheTutorial) {
  {
    StartedRun own(base(), false);
    ASSERT_TRUE(own.ready());
    own.add_context("My real work");
  }
  // Taken after the run has closed, so the files are at rest. The check that the vault is not
  // empty keeps the later comparison from passing on two empty maps.
  const auto vault = snapshot(base() / "vault");
  const auto config = snapshot(base() / "config");
  ASSERT_FALSE(vault.empty());

  ASSERT_TRUE(ensure_tutorial_folder(base()).ok());
  std::string first_vault_id;
  {
    StartedRun tutorial(base(), true);
    ASSERT_TRUE(tutorial.ready());
    EXPECT_EQ(tutorial.count("SELECT COUNT(*) FROM contexts WHERE title = 'My real work'"), 0);
    tutorial.add_context("Practice");
    first_vault_id = *store::get_app_meta(tutorial.store(), "vault_id").value();
  }
  reset_folder();
  {
    StartedRun reset(base(), true);
    ASSERT_TRUE(reset.ready());
    EXPECT_EQ(reset.count("SELECT COUNT(*) FROM contexts"), 3) << "seeded afresh";
    EXPECT_NE(*store::get_app_meta(reset.store(), "vault_id").value(), first_vault_id);
  }
  // Compared before the user's workspace is opened again, as that run works in these same folders
  // and could change them itself.
  EXPECT_EQ(snapshot(base() / "vault"), vault);
  EXPECT_EQ(snapshot(base() / "config"), config);

  StartedRun own(base(), false);
  ASSERT_TRUE(own.ready());
  EXPECT_EQ(own.count("SELECT COUNT(*) FROM contexts"), 1);
  // The outer value is the query's result and the inner optional the row: the user's own vault
  // carries no environment entry at all.
  EXPECT_FALSE(store::get_app_meta(own.store(), "environment").value());
}

TEST_F(TutorialStartupTest, TheUsersWorkspaceRefusesTheTutorialsVault) {
  ASSERT_TRUE(ensure_tutorial_folder(base()).ok());
  {
    StartedRun tutorial(base(), true);
    ASSERT_TRUE(tutorial.ready());
  }
  // A run of the user's own workspace pointed at the tutorial's folder.
  const fs::path as_own = base() / "tutorial";
  // An own-workspace run looks for "vault" under its base folder, so with base/tutorial as the
  // base it arrives at this very database.
  const fs::path db = tutorial_vault() / store::kDatabaseFileName;
  // The finished vault has to come first, since the second pass deletes the seed's row and nothing
  // puts it back. Both must be refused with the same words.
  for (bool finished : {true, false}) {
    if (!finished) {
      auto raw = store::Connection::open(db.string(), SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(raw.ok());
      ASSERT_TRUE(raw->execute("DELETE FROM app_meta WHERE key = 'tutorial_seed'", {}).ok());
    }
    // Read after the row is deleted, so the comparison below covers only what the refused start
    // did to the file.
    const std::string bytes = test::read_file(db);
    StartedRun run(as_own, false);
    EXPECT_FALSE(run.ready());
    EXPECT_EQ(run.refusal(),
              "This folder holds the tutorial's example data, not your own. Nothing was changed.")
        << finished;
    EXPECT_FALSE(run.state()) << "nothing starts";
    EXPECT_EQ(test::read_file(db), bytes) << finished;
  }
}

TEST_F(TutorialStartupTest, ATutorialVaultHoldingOwnWorkIsNotSeeded) {
  ASSERT_TRUE(ensure_tutorial_folder(base()).ok());
  {
    // Someone's own work, not marked as the tutorial's, in the tutorial's place.
    auto opened = store::open_store(tutorial_vault(), "device-1");
    ASSERT_TRUE(opened.ok());
    // Made through the ordinary service without any seeding, so the vault holds a context but
    // nothing that says it came from the tutorial.
    ASSERT_TRUE(
        services::create_context(*opened, services::NewContext{"Not an example", {}, {}, {}}).ok());
    store::close_store(*opened);
  }
  StartedRun run(base(), true);
  EXPECT_FALSE(run.ready());
  EXPECT_EQ(run.refusal(),
            "invalid input: this database holds your own work; it is not the tutorial's and "
            "nothing was written to it");
  auto reopened = store::open_store(tutorial_vault(), "device-1");
  ASSERT_TRUE(reopened.ok());
  auto env = services::vault_environment(*reopened);
  ASSERT_TRUE(env.ok());
  // Still classed as own work, so the refused start neither seeded the vault nor marked it as the
  // tutorial's.
  EXPECT_EQ(env.value(), services::VaultEnvironment::OwnWork);
  store::close_store(*reopened);
}

}  // namespace
}  // namespace qm::app
