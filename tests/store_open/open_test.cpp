#include <algorithm>
// Opening a vault: the new vault, the refusals that leave a vault untouched, the safety copy,
// closing and app_meta.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "helpers.h"
#include "store/tx.h"

namespace qm::store {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Every file under `root` with its bytes, to prove that a refused open changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map sorts by path, so two snapshots compare equal whatever order the iterator returns.
  // Folders get a marker instead of bytes, so an added empty folder shows up too.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().native()] = e.is_regular_file() ? testing::read_file(e.path()) : "<dir>";
  }
  return out;
}

TEST(NewVault, FolderDatabaseAndIdentityAreCreated) {
  TempDir tmp;
  fs::path vault = tmp.path() / "data" / "vault";
  auto opened = open_store(vault, "device-1");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  Store store = std::move(opened).value();

  EXPECT_TRUE(fs::is_regular_file(vault / "kestrow.db"));
  EXPECT_TRUE(fs::is_directory(vault / "attachments"));
  EXPECT_FALSE(fs::exists(vault / "thumbnails"));
  EXPECT_FALSE(fs::exists(tmp.path() / "data" / "backups"));  // nothing to copy
  EXPECT_EQ(store.attachments_dir, vault / "attachments");
  EXPECT_EQ(store.thumbnails_dir, vault / "thumbnails");
  EXPECT_EQ(store.vault_dir, vault);
  EXPECT_EQ(store.actor.kind, ActorKind::User);
  EXPECT_EQ(store.actor.identity, "");
  EXPECT_EQ(store.shared->device_id, "device-1");
  EXPECT_EQ(store.shared->db_path, vault / "kestrow.db");
  EXPECT_FALSE(store.shared->closing.load());
  EXPECT_EQ(store.shared->clock_override.load(), 0);

  Connection& w = store.shared->writer;
  EXPECT_EQ(testing::scalar(w, "PRAGMA user_version"), 27);
  EXPECT_EQ(testing::text_of(w, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(testing::scalar(w, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(testing::scalar(w, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(testing::scalar(w, "PRAGMA busy_timeout"), 5000);

  ASSERT_TRUE(store.shared->reader.has_value());
  Connection& r = *store.shared->reader;
  // A negative cache_size is in KiB, so this is 64 MiB. The setting belongs to one connection and
  // has to be read on the reader itself.
  EXPECT_EQ(testing::scalar(r, "PRAGMA cache_size"), -65536);
  EXPECT_EQ(testing::scalar(r, "PRAGMA busy_timeout"), 5000);
  auto write_on_reader = r.execute("INSERT INTO app_meta(key, value) VALUES ('x', 'y')");
  ASSERT_FALSE(write_on_reader.ok());
  EXPECT_NE(write_on_reader.error().text.find("readonly"), std::string::npos);

  auto vault_id = get_app_meta(store, "vault_id");
  ASSERT_TRUE(vault_id.ok() && vault_id.value().has_value());
  EXPECT_EQ(vault_id.value()->size(), 36u);
  auto created = get_app_meta(store, "created_at").value();
  ASSERT_TRUE(created.has_value());
  int64_t at = std::stoll(*created);
  EXPECT_LE(std::abs(now_ms() - at), 60'000);
}

// The second open finds version 27, so there is nothing to migrate and nothing to copy. The
// identity must be read back and not generated again.
TEST(NewVault, ReopeningKeepsTheFirstIdentityAndTakesNoCopy) {
  TempDir tmp;
  fs::path vault = tmp.path() / "data" / "vault";
  std::string id, created;
  {
    Store s = std::move(open_store(vault, "d")).value();
    id = *get_app_meta(s, "vault_id").value();
    created = *get_app_meta(s, "created_at").value();
    close_store(s);
  }
  Store s = std::move(open_store(vault, "d")).value();
  EXPECT_EQ(*get_app_meta(s, "vault_id").value(), id);
  EXPECT_EQ(*get_app_meta(s, "created_at").value(), created);
  EXPECT_FALSE(fs::exists(tmp.path() / "data" / "backups"));
}

TEST(NewVault, EmptyFileIsVersionZeroAndIsMigratedWithoutCopy) {
  TempDir tmp;
  fs::path vault = tmp.path() / "data" / "vault";
  // SQLite reads a zero-length file as an empty database with user_version 0. The file exists but
  // holds no data, so the migration to 27 goes ahead without a backups folder.
  testing::write_file(testing::vault_db(vault), "");
  auto s = open_store(vault, "d");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(testing::scalar(s->shared->writer, "PRAGMA user_version"), 27);
  EXPECT_FALSE(fs::exists(tmp.path() / "data" / "backups"));
}

// The Inbox's reads go through indexes that opening adds, without a new schema version, also on
// a vault that was made before they existed (dropped here to stand for one).
TEST(NewVault, OpeningAddsTheInboxIndexesAndKeepsTheVersion) {
  TempDir tmp;
  fs::path vault = tmp.path() / "data" / "vault";
  {
    Store s = std::move(open_store(vault, "d")).value();
    // user_version stays at 27 after the drop, so the version alone gives the next open no reason
    // to migrate; the indexes must be added apart from the versioned steps.
    ASSERT_TRUE(s.shared->writer
                    .exec_batch("DROP INDEX captures_by_position; DROP INDEX captures_inbox_order")
                    .ok());
    close_store(s);
  }
  Store s = std::move(open_store(vault, "d")).value();
  Connection& w = s.shared->writer;
  EXPECT_EQ(testing::scalar(w, "PRAGMA user_version"), 27);
  auto plan = [&](const char* sql) {
    std::string out;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail of a step; the rows are joined so that
    // find can look for an index name in any of them.
    auto st = w.prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
    while (st->step().value()) out += st->text(3).value() + "\n";
    return out;
  };
  EXPECT_NE(plan("SELECT MIN(position) FROM captures").find("captures_by_position"),
            std::string::npos);
  std::string list = plan(
      "SELECT id FROM captures c WHERE c.deleted_at IS NULL AND c.triage_state = 'inbox' "
      "ORDER BY c.position, c.rid DESC LIMIT 500");
  EXPECT_NE(list.find("captures_inbox_order"), std::string::npos) << list;
  // SQLite reports a TEMP B-TREE when it must sort rows itself. Without one, the index already
  // delivers position and then rid descending, and LIMIT 500 can stop early.
  EXPECT_EQ(list.find("TEMP B-TREE"), std::string::npos) << list;
}

// A vault this build must not touch is refused before anything is written.
struct Refusal {
  const char* name;
  // The version the vault is built at, before setup_sql runs. The message may name another:
  // newer_version is built at 27 and then set to 28.
  int64_t version;
  const char* setup_sql;  // run on a vault migrated to `version`
  CoreErrorKind kind;
  const char* message;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, LeaveTheDataFolderByteForByteAsItWas) {
  const Refusal& k = GetParam();
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path vault = data / "vault";
  fs::path db = testing::vault_db(vault);
  testing::build_vault_at(db, k.version);
  {
    Connection c = testing::raw_open(db);
    testing::exec(c, k.setup_sql);
  }
  auto before = snapshot(data);

  auto opened = open_store(vault, "d");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, k.kind);
  EXPECT_EQ(opened.error().message(), k.message);
  EXPECT_EQ(snapshot(data), before);
  EXPECT_FALSE(fs::exists(data / "backups"));
}

// The first case lies one version above the supported 27. The others add a test-build table at
// versions 12, 18 and 0. At 0 the table alone makes the difference, since an empty file of version
// 0 is migrated.
INSTANTIATE_TEST_SUITE_P(
    Vaults, Refusals,
    ::testing::Values(
        Refusal{"newer_version", 27, "PRAGMA user_version = 28", CoreErrorKind::VaultTooNew,
                "this vault was created by a newer version of Quillmere (it uses database "
                "version 28; this app understands up to version 27). Update the app to open "
                "it. Your data has not been changed."},
        Refusal{"test_build_sessions", 12, "CREATE TABLE ai_sessions (id TEXT)",
                CoreErrorKind::Invalid,
                "invalid input: this vault (version 12) was made by a test build of the old "
                "Ostrelle branch and cannot be opened or upgraded by this version"},
        Refusal{"test_build_policy", 18, "CREATE TABLE context_ai_policy (id TEXT)",
                CoreErrorKind::Invalid,
                "invalid input: this vault (version 18) was made by a test build of the old "
                "Ostrelle branch and cannot be opened or upgraded by this version"},
        Refusal{"test_build_messages_empty", 0, "CREATE TABLE ai_messages (id TEXT)",
                CoreErrorKind::Invalid,
                "invalid input: this vault (version 0) was made by a test build of the old "
                "Ostrelle branch and cannot be opened or upgraded by this version"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Refusals, TestBuildTablesDoNotMatterFromVersion19) {
  TempDir tmp;
  fs::path vault = tmp.path() / "data" / "vault";
  fs::path db = testing::vault_db(vault);
  testing::build_vault_at(db, 19);
  {
    Connection c = testing::raw_open(db);
    testing::exec(c, "CREATE TABLE ai_sessions (id TEXT)");
  }
  auto s = open_store(vault, "d");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(testing::scalar(s->shared->writer, "PRAGMA user_version"), 27);
}

TEST(Refusals, FileThatIsNotADatabaseIsADatabaseErrorAndUnchanged) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path vault = data / "vault";
  // SQLite recognises a database by the header string at the start of the file. Other bytes there
  // are rejected, unlike the zero-length file above, which counts as a new database.
  std::string junk(8192, 'x');
  junk.replace(0, 25, "these are not SQLite bytes");
  testing::write_file(testing::vault_db(vault), junk);
  auto before = snapshot(data);

  auto opened = open_store(vault, "d");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, CoreErrorKind::Db);
  EXPECT_EQ(opened.error().message(), "database error: file is not a database");
  EXPECT_EQ(snapshot(data), before);
}

TEST(Refusals, VaultFolderThatCannotBeMadeIsAnIoError) {
  TempDir tmp;
  testing::write_file(tmp.path() / "plain-file", "x");
  auto opened = open_store(tmp.path() / "plain-file" / "vault", "d");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(opened.error().message(), "io error: Not a directory (os error 20)");
}

// Runs `body` in a child process without root's right to write anywhere; its exit code is the
// answer (0 for success). Root would otherwise write into a read-only folder.
template <class F>
int as_unprivileged_child(F body) {
  // The child works on a copy of the parent's memory, so what body assigns is lost to the caller;
  // the exit code or a pipe must carry the result.
  pid_t pid = fork();
  if (pid == 0) {
    // The group is dropped first, because after setuid the process may no longer change it. Exit
    // code 90 means that a drop failed and body did not run.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    // _exit skips exit handlers and does not flush stdio buffers copied from the parent, so the
    // child cannot repeat the test program's output or shutdown.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(Refusals, ReadOnlyVaultFolderGivesAClearDatabaseError) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path fresh = data / "fresh";      // no database yet
  fs::path current = data / "current";  // a vault already up to date
  fs::create_directories(fresh);
  {
    Store s = std::move(open_store(current, "d")).value();
    close_store(s);
  }
  // Another user needs the search right on the outer folder to reach the vaults; 0555 below keeps
  // reading and searching but forbids creating files.
  fs::permissions(tmp.path(), fs::perms(0755));
  for (const fs::path& p : {data, fresh, current}) fs::permissions(p, fs::perms(0555));
  fs::permissions(current / "kestrow.db", fs::perms(0444));
  auto before = snapshot(data);

  struct Case {
    fs::path vault;
    std::string expected;
  };
  // In the fresh folder SQLite fails on creating the file. In the current one a write is refused,
  // so even a vault that needs no migration is not opened read-only.
  const Case cases[] = {
      {fresh, "database error: unable to open database file: " + (fresh / "kestrow.db").string()},
      {current, "database error: attempt to write a readonly database"},
  };
  for (const Case& k : cases) {
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    // This waits for the child to end before anything is read, so the message must fit in the
    // pipe's buffer; a longer one would block both processes.
    int rc = as_unprivileged_child([&] {
      close(pipe_fd[0]);
      auto s = open_store(k.vault, "d");
      std::string msg = s.ok() ? "opened" : s.error().message();
      (void)!write(pipe_fd[1], msg.data(), msg.size());
      close(pipe_fd[1]);
      return 0;
    });
    // read reports the end only when no write end is left open, so the parent gives up its own
    // first or the loop would wait forever.
    close(pipe_fd[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(pipe_fd[0]);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(got, k.expected) << k.vault;
  }
  EXPECT_EQ(snapshot(data), before);
}

TEST(Closing, WritesAreRefusedWhileReadsStillAnswer) {
  TempDir tmp;
  Store store = std::move(open_store(tmp.path() / "vault", "d")).value();
  EXPECT_FALSE(get_app_meta(store, "environment").value().has_value());  // never written
  ASSERT_TRUE(set_app_meta(store, "environment", "first").ok());
  ASSERT_TRUE(set_app_meta(store, "environment", "second").ok());
  EXPECT_EQ(get_app_meta(store, "environment").value(), "second");
  // app_meta is not part of the change feed.
  EXPECT_EQ(testing::scalar(store.shared->writer, "SELECT count(*) FROM change_log"), 0);

  // close_store leaves the Store object usable: it sets the closing flag, later writes are turned
  // away, and reads are still answered.
  close_store(store);
  EXPECT_TRUE(store.shared->closing.load());
  auto refused = set_app_meta(store, "environment", "third");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CoreErrorKind::Invalid);
  EXPECT_EQ(refused.error().message(),
            "invalid input: Quillmere is closing and is not saving anything new");
  EXPECT_EQ(get_app_meta(store, "environment").value(), "second");
  // The write-ahead log was truncated, so the database file alone holds the vault.
  std::error_code ec;
  // With an error code, file_size returns the largest value when the file is missing, so zero
  // proves that the log file still exists and is empty.
  EXPECT_EQ(fs::file_size(tmp.path() / "vault" / "kestrow.db-wal", ec), 0u);
}

TEST(Closing, ReadLockFallsBackToTheWriterWithoutReader) {
  TempDir tmp;
  Store store = std::move(open_store(tmp.path() / "vault", "d")).value();
  {
    // The lock must be gone before reader is reset below, since conn refers to the Connection held
    // inside it.
    ReadLock lock(store);
    EXPECT_EQ(&lock.conn(), &*store.shared->reader);
  }
  store.shared->reader.reset();
  ReadLock lock(store);
  EXPECT_EQ(&lock.conn(), &store.shared->writer);
}

// Every second the open may fall in already has a copy and a "-2" copy, so the new one must
// take "-3" whatever the load on the machine, and never overwrite the others.
TEST(SafetyCopy, ClashingNamesGetTheNextNumber) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path vault = data / "vault";
  fs::create_directories(data / "backups");
  testing::build_vault_at(testing::vault_db(vault), 5);
  const int64_t start = now_ms();
  std::vector<std::string> planted;
  // Plants 240 names, two for each of 120 seconds from start. The copy must be made within that
  // time, because a later second would find its plain name free and take no number.
  for (int64_t s = 0; s < 120; ++s) {
    std::string base = "pre-migration-v5-" + file_timestamp(start + s * 1000);
    testing::write_file(data / "backups" / (base + ".db"), "first");
    testing::write_file(data / "backups" / (base + "-2.db"), "second");
    planted.push_back(base + ".db");
    planted.push_back(base + "-2.db");
  }
  auto s = open_store(vault, "d");
  ASSERT_TRUE(s.ok()) << s.error().message();

  std::vector<std::string> added;
  for (const auto& n : testing::list_dir(data / "backups")) {
    if (std::find(planted.begin(), planted.end(), n) == planted.end()) added.push_back(n);
  }
  ASSERT_EQ(added.size(), 1u);
  const std::string& copy_name = added[0];
  ASSERT_GE(copy_name.size(), 5u);
  EXPECT_EQ(copy_name.substr(copy_name.size() - 5), "-3.db") << copy_name;
  // Cutting the five characters of "-3.db" gives back the base, so the two planted files of that
  // same second can be checked.
  std::string base = copy_name.substr(0, copy_name.size() - 5);
  EXPECT_EQ(testing::read_file(data / "backups" / (base + ".db")), "first");
  EXPECT_EQ(testing::read_file(data / "backups" / (base + "-2.db")), "second");
  Connection copy = testing::raw_open(data / "backups" / copy_name);
  // Still 5, so the copy was taken before the migration changed the vault.
  EXPECT_EQ(testing::scalar(copy, "PRAGMA user_version"), 5);
}

TEST(SafetyCopy, LandsInTheCheckedFolderWhenItsNameIsNotUtf8) {
  TempDir tmp;
  // The byte 0xff never occurs in valid UTF-8, but a Linux file name may hold it. A lossy
  // conversion of the path to text would make the backup land in another folder.
  fs::path data = tmp.path() / std::string("data-\xff-folder");
  fs::path vault = data / "vault";
  testing::build_vault_at(testing::vault_db(vault), 5);

  auto s = open_store(vault, "d");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(testing::scalar(s->shared->writer, "PRAGMA user_version"), 27);

  // Nothing appeared beside the folder (such as one named with U+FFFD in place of the byte).
  EXPECT_EQ(testing::list_dir(tmp.path()), std::vector<std::string>{data.filename().string()});
  auto copies = testing::list_dir(data / "backups");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].rfind("pre-migration-v5-", 0), 0u) << copies[0];
  Connection copy = testing::raw_open(data / "backups" / copies[0]);
  EXPECT_EQ(testing::scalar(copy, "PRAGMA user_version"), 5);
  EXPECT_EQ(testing::text_of(copy, "PRAGMA integrity_check"), "ok");
}

TEST(SafetyCopy, BackupsSitBesideTheVaultFolder) {
  TempDir tmp;
  fs::path vault = tmp.path() / "data" / "vault";
  testing::build_vault_at(testing::vault_db(vault), 26);
  // A trailing separator names the same vault folder.
  ASSERT_TRUE(open_store(vault.string() + "/", "d").ok());
  // parent_path of a path that ends in a slash only drops the slash, so taking the parent directly
  // would put backups inside the vault folder.
  EXPECT_EQ(testing::list_dir(tmp.path() / "data"), (std::vector<std::string>{"backups", "vault"}));
  EXPECT_EQ(testing::list_dir(tmp.path() / "data" / "backups").size(), 1u);
}

}  // namespace
}  // namespace qm::store
