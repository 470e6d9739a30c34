// Backups of the vault and the figures of vault_info, through the services and the commands.
#include "services/backup/backup.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "store/connection.h"
#include "store/file_io.h"
#include "store/tx.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// 2024-01-02 03:04:05 UTC
constexpr int64_t kStampMs = 1704164645000;

// Makes backups of a small vault and compares the folders they leave with what was stored, then
// checks the figures and the reveal command of the vault. A fixed time makes the backup's folder
// name predictable: backup_create_at puts it in the backups folder beside the vault,
// backup_create_in in a folder the test chooses. The failure tests break one step, such as the
// listing of attachments, the space on the disk or the database copy, and then expect the target
// folder to be empty. The last two tests go through the vault_info and vault_reveal commands.
std::vector<std::string> keys(const json::Value& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Folders are listed as well as files, with paths relative to dir. Sorting is needed because
// directory iteration has no fixed order. A missing dir throws, so an empty result also shows that
// the folder itself exists.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class BackupTest : public test::AppTest {
 protected:
  fs::path shard() { return store().attachments_dir / "ab"; }
  // Two files a backup must hold, beside two it must leave out: an unfinished .tmp in the shard
  // and a stray file outside it.
  void store_files() {
    fs::create_directories(shard());
    test::write_file(shard() / "ab01", "first stored file");
    test::write_file(shard() / "ab02", "second stored file");
    test::write_file(shard() / "ab03.tmp", "a write that never finished");
    // Stray files beside the shards are not stored files.
    test::write_file(store().attachments_dir / "stray", "not a shard");
  }
  void seed() {
    exec(
        "INSERT INTO contexts (id, title, last_active_at, created_at, updated_at) "
        "VALUES ('c1', 'Kept in the backup', 1, 1, 1)");
  }
  // A success is turned into text as well, so comparing with an expected message fails with the
  // path that was made, and error() is called only on a failure.
  std::string failure_of(const CoreResult<fs::path>& r) {
    if (r.ok()) return "<made " + r.value().string() + ">";
    return r.error().message();
  }
};

TEST_F(BackupTest, ABackupHoldsACompactedDatabaseThatOpensAndTheStoredFilesOnly) {
  seed();
  store_files();
  // Once through the store's own read-only connection to the file, once on the reader it
  // holds (a store that never recorded its database path).
  for (bool own_connection : {true, false}) {
    SCOPED_TRACE(own_connection ? "own connection" : "store's connection");
    // Put back right after the backup and before the first ASSERT, which would leave the test with
    // the path still cleared.
    auto saved_path = store().shared->db_path;
    if (!own_connection) store().shared->db_path.reset();
    // Folder names go down to the second and a taken name is refused, so the second round runs one
    // second later, as 030406.
    int64_t at = kStampMs + (own_connection ? 0 : 1000);
    auto made = services::backup_create_at(store(), at);
    store().shared->db_path = saved_path;
    ASSERT_TRUE(made.ok()) << failure_of(made);
    fs::path folder = made.value();
    EXPECT_EQ(folder, dir_.path() / "backups" / ("kestrow-" + store::file_timestamp(at)));
    EXPECT_EQ(listing(folder),
              (std::vector<std::string>{"attachments", "attachments/ab", "attachments/ab/ab01",
                                        "attachments/ab/ab02", "kestrow.db"}));
    EXPECT_EQ(test::read_file(folder / "attachments" / "ab" / "ab02"), "second stored file");
    struct stat original {};
    struct stat copy {};
    ASSERT_EQ(stat((shard() / "ab01").c_str(), &original), 0);
    ASSERT_EQ(stat((folder / "attachments" / "ab" / "ab01").c_str(), &copy), 0);
    // Equal inode numbers mean that both names are hard links to one file.
    EXPECT_EQ(original.st_ino, copy.st_ino) << "stored files are linked, not copied";

    // Opening the copy by itself shows that it is a complete database that does not depend on the
    // vault's files.
    auto db = store::Connection::open((folder / "kestrow.db").string(), store::kOpenReadOnly);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(store::query_i64(db.value(), "PRAGMA user_version").value(), 27);
    EXPECT_EQ(store::query_text(db.value(), "SELECT title FROM contexts WHERE id = 'c1'").value(),
              "Kept in the backup");
  }
  EXPECT_EQ(store::file_timestamp(kStampMs), "20240102-030405");
}

TEST_F(BackupTest, ATakenNameIsRefusedAndNothingThereIsTouched) {
  store_files();
  ASSERT_TRUE(services::backup_create_at(store(), kStampMs).ok());
  fs::path first = dir_.path() / "backups" / "kestrow-20240102-030405";
  // Marker text in place of the database: a second backup that wrote into the same folder would
  // replace it.
  test::write_file(first / "kestrow.db", "the first backup's database");
  EXPECT_EQ(failure_of(services::backup_create_at(store(), kStampMs)),
            "invalid input: " + first.string() + " already exists");
  EXPECT_EQ(test::read_file(first / "kestrow.db"), "the first backup's database");

  // The same through the command, twice within one second.
  Reply one = call("backup_create");
  Reply two = call("backup_create");
  ASSERT_EQ(one.kind, ReplyKind::Value) << one.body;
  std::string path = json::parse_strict(one.body).value();
  EXPECT_EQ(fs::path(path).parent_path(), dir_.path() / "backups");
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("kestrow-"));
  // The 15 characters are the timestamp: eight digits of date, a hyphen and six digits of time.
  EXPECT_EQ(fs::path(path).filename().string().size(), std::string("kestrow-").size() + 15);
  if (two.kind == ReplyKind::Error) {  // not when the clock passed a second in between
    auto e = json::parse_strict(two.body).value();
    EXPECT_EQ(e["code"], "invalid") << two.body;
    EXPECT_EQ(std::string(e["message"]), "invalid input: " + path + " already exists");
  } else {
    EXPECT_NE(json::parse_strict(two.body).value(), path);
  }
}

TEST_F(BackupTest, FailuresAnswerTheirOwnCodes) {
  // No attachments folder: the database is written first, then the listing fails, and what was
  // written goes with the failure.
  fs::remove_all(store().attachments_dir);
  auto made = services::backup_create_at(store(), kStampMs);
  std::string msg = failure_of(made);
  EXPECT_TRUE(msg.starts_with("io error: No such file or directory (os error 2)")) << msg;
  // The backups folder itself remains, but neither the finished name nor a temporary one may be
  // left in it.
  EXPECT_EQ(listing(dir_.path() / "backups"), std::vector<std::string>{});

  // A file where the backups folder belongs: the shell's failure with the system's text only.
  fs::remove_all(dir_.path() / "backups");
  // With a plain file at this path the folder cannot be created, so the command fails before any
  // backup is begun.
  test::write_file(dir_.path() / "backups", "in the way");
  Reply r = call("backup_create");
  ASSERT_EQ(r.kind, ReplyKind::Error);
  auto v = json::parse_strict(r.body).value();
  EXPECT_EQ(v["code"], "shell");
  // The system's text ends in "(os error N)", hence the closing bracket. The next check makes sure
  // that no "io error:" is left in front of it.
  EXPECT_TRUE(std::string(v["message"]).ends_with(")")) << r.body;
  EXPECT_EQ(std::string(v["message"]).find("error:"), std::string::npos) << r.body;
}

// A disk that fills up during the backup, as a small tmpfs beneath the backups folder: the vault
// is on another file system, so every stored file is copied, not linked.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, uint64_t bytes) : path_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // Mounting takes privileges an ordinary user lacks. The outcome is kept in a flag instead of
    // failing here, so that the test can skip itself.
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even if something still uses it, so the directory
    // beneath can be cleaned up. Without a mount of its own there is nothing to undo.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // Not copyable, because a second object would unmount the same path again.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  uint64_t free_bytes() const {
    struct statvfs st {};
    // f_bavail counts blocks of f_frsize bytes, so the product is the space in bytes. A failed
    // call reads as 0.
    return ::statvfs(path_.c_str(), &st) == 0 ? uint64_t{st.f_bavail} * st.f_frsize : 0;
  }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// Lists one level only, in no fixed order. Names that begin with a dot are included, so a hidden
// partial backup shows up too.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST_F(BackupTest, ABackupThatFillsTheDiskLeavesNothingAndNamesTheFullDisk) {
  seed();
  fs::create_directories(shard());
  std::string big(700'000, '\0');
  // Fills the file with varying bytes, so that a block left out or put in the wrong place would
  // show when the copy is compared at the end.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::write_file(shard() / "ab01", big);
  // The size of the database copy, from a backup on the vault's own disk.
  fs::create_directories(dir_.path() / "sizing");
  // The disk sizes below are reckoned from this copy, so they stay right when the schema grows.
  auto sized = services::backup_create_in(store(), dir_.path() / "sizing", kStampMs);
  ASSERT_TRUE(sized.ok()) << failure_of(sized);
  const uint64_t db_bytes = fs::file_size(sized.value() / "kestrow.db");

  // Half the database's size makes the database copy itself fail. With 300,000 bytes to spare the
  // database fits, but the stored file of 700,000 does not, so the failure comes at a later step
  // and with another message.
  const struct {
    const char* name;
    uint64_t disk_bytes;
    std::string error;
  } cases[] = {
      {"the database does not fit", db_bytes / 2, "database error: database or disk is full"},
      {"the stored file does not fit", db_bytes + 300'000,
       "io error: No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path backups = dir_.path() / "small" / c.name;
    SmallDisk disk(backups, c.disk_bytes);
    // Skipping returns from the whole test, so the backup with room enough further down is not run
    // either.
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    const uint64_t free_before = disk.free_bytes();
    EXPECT_EQ(failure_of(services::backup_create_in(store(), backups, kStampMs)), c.error);
    EXPECT_EQ(entries_of(backups), std::vector<std::string>{}) << "a partial backup was kept";
    // Free space is compared besides the names, because a deleted file that is still held open
    // takes up room without being listed.
    EXPECT_EQ(disk.free_bytes(), free_before) << "the space of the partial backup is not back";
  }
  // With room enough, the same backup is whole, its stored file copied byte for byte.
  const fs::path roomy = dir_.path() / "small" / "roomy";
  // 2,000,000 bytes beyond the database hold the 700,000 of the stored file with room to spare.
  SmallDisk disk(roomy, db_bytes + 2'000'000);
  // Required here and not skipped: the test only gets this far if the earlier mounts worked.
  ASSERT_TRUE(disk.mounted());
  auto made = services::backup_create_in(store(), roomy, kStampMs);
  ASSERT_TRUE(made.ok()) << failure_of(made);
  EXPECT_EQ(test::read_file(made.value() / "attachments" / "ab" / "ab01"), big);
}

// Without a small disk: the file layer fails the database copy as a full disk would.
TEST_F(BackupTest, ADatabaseCopyThatFailsLeavesNothing) {
  // The layer has to be installed before a fault is armed, as the fault acts through it.
  store::file_io::install_vault_layer();
  store::file_io::arm(
      store::file_io::FaultPlan{store::file_io::Fault::DiskFull, 1, true, true, true});
  auto made = services::backup_create_at(store(), kStampMs);
  // Disarmed before anything is checked, so that neither a failed expectation nor the second
  // backup below runs with the fault still set.
  store::file_io::disarm();
  EXPECT_EQ(failure_of(made), "database error: database or disk is full");
  EXPECT_EQ(entries_of(dir_.path() / "backups"), std::vector<std::string>{});
  // The same timestamp works now, which shows that the failed attempt did not keep the name taken.
  EXPECT_TRUE(services::backup_create_at(store(), kStampMs).ok());
}

// What a backup killed halfway left under its hidden name goes with the next backup once it is
// old enough that no backup can still be writing it; the backups themselves are never touched.
TEST_F(BackupTest, ThePartialFolderOfAKilledBackupIsRemovedLater) {
  const fs::path backups = dir_.path() / "backups";
  // Three folders that differ in one respect each: a hidden one two hours old, a hidden one just
  // made, and a finished backup as old as the first. Only the first may go, so neither age nor a
  // hidden name is enough alone.
  const fs::path stale = backups / ".kestrow-20240101-000000.7-0.tmp";
  const fs::path fresh = backups / ".kestrow-20240102-000000.7-1.tmp";
  const fs::path earlier = backups / "kestrow-20231231-000000";
  for (const fs::path& p : {stale, fresh, earlier}) {
    fs::create_directories(p);
    test::write_file(p / "kestrow.db", "x");
  }
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Set after the files were written, since creating a file in a folder renews that folder's time.
  fs::last_write_time(stale, old);
  fs::last_write_time(earlier, old);
  ASSERT_TRUE(services::backup_create_at(store(), kStampMs).ok());
  auto names = entries_of(backups);
  // Iteration order is not fixed; sorted, the name with the leading dot comes first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{fresh.filename().string(), "kestrow-20231231-000000",
                                             "kestrow-20240102-030405"}));
}

TEST_F(BackupTest, VaultInfoAnswersItsKeysInOrderAndCountsWhatIsNotTombstoned) {
  json::Value fresh = value_of("vault_info");
  EXPECT_EQ(keys(fresh),
            (std::vector<std::string>{"vault_id", "device_id", "path", "schema_version", "contexts",
                                      "captures", "entries", "checkpoints", "revisions"}));
  // Read from the table for comparison, because the vault's id is not a fixed value the test could
  // spell out.
  EXPECT_EQ(fresh["vault_id"], text("SELECT value FROM app_meta WHERE key = 'vault_id'"));
  EXPECT_EQ(fresh["device_id"], "device-1");
  EXPECT_EQ(fresh["path"], (dir_.path() / "vault").string());
  EXPECT_EQ(fresh["schema_version"], 27);
  for (const char* k : {"contexts", "captures", "entries", "checkpoints", "revisions"}) {
    EXPECT_EQ(fresh[k], 0) << k;
  }

  // Archived contexts still count and deleted ones do not: a and b make 2, and d, added next,
  // changes nothing.
  exec(
      "INSERT INTO contexts (id, title, last_active_at, created_at, updated_at, archived_at) "
      "VALUES ('a', 'Archived', 1, 1, 1, 5), ('b', 'Live', 1, 1, 1, NULL)");
  exec(
      "INSERT INTO contexts (id, title, last_active_at, created_at, updated_at, deleted_at) "
      "VALUES ('d', 'Gone', 1, 1, 1, 5)");
  // The triage state plays no part: the dismissed and the filed capture both count, and only k3 is
  // left out, for its deleted_at.
  exec(
      "INSERT INTO captures (id, raw_text, triage_state, created_at, updated_at, deleted_at) "
      "VALUES ('k1', 'x', 'dismissed', 1, 1, NULL), ('k2', 'y', 'filed', 1, 1, NULL), "
      "('k3', 'z', 'inbox', 1, 1, 7)");
  exec(
      "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at, deleted_at) "
      "VALUES ('e1', 'b', 'thought', 'x', 1, 1, NULL), ('e2', 'b', 'thought', 'y', 1, 1, 3)");
  exec(
      "INSERT INTO revisions (id, entity_type, entity_id, rev, data, device_id, created_at) "
      "VALUES ('r1', 'context', 'b', 1, '{}', 'd', 1), ('r2', 'context', 'b', 2, '{}', 'd', 2)");
  json::Value v = value_of("vault_info");
  EXPECT_EQ(v["contexts"], 2);
  EXPECT_EQ(v["captures"], 2);
  EXPECT_EQ(v["entries"], 1);
  EXPECT_EQ(v["checkpoints"], 0);
  EXPECT_EQ(v["revisions"], 2);
}

TEST_F(BackupTest, RevealShowsTheDatabaseFileOrAnswersTheShellFailure) {
  EXPECT_EQ(call("vault_reveal").kind, ReplyKind::Value);
  auto calls = shell_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().what, "reveal_path");
  // The expected path is made canonical, so the test also holds where the temporary directory is
  // reached through a link.
  EXPECT_EQ(calls.back().arg, fs::canonical(dir_.path() / "vault" / "kestrow.db").string());

  fs::path db = dir_.path() / "vault" / "kestrow.db";
  // The file is moved away while the store is in use, so the path to reveal no longer exists.
  fs::rename(db, dir_.path() / "moved.db");
  std::string e = error_of("vault_reveal", "{}");
  // Moved back before the checks, so the vault is whole again whatever they find.
  fs::rename(dir_.path() / "moved.db", db);
  EXPECT_TRUE(e.starts_with("shell: Could not open the folder: ")) << e;
  // No new call was recorded, so the failure was found before the shell was asked.
  EXPECT_EQ(shell_.calls().size(), calls.size());
}

}  // namespace
}  // namespace qm::app
