// The blob store: digest rules, identical content never rewritten, damaged files caught and
// replaced, stale temporaries cleared, streamed attachments with their size limit, and the raw
// commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "inbox/inbox_fixture.h"
#include "services/attachments/blob_store.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using services::put_blob;
using services::read_verified_blob;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct stat stat_of(const fs::path& p) {
  // The struct keyword is needed because a function named stat hides the type.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

// Moves both the access and modification times back, so that tests need not wait for files to grow
// old.
void age(const fs::path& p, int seconds) {
  struct utimbuf t;
  t.actime = t.modtime = std::time(nullptr) - seconds;
  ::utime(p.c_str(), &t);
}

class BlobTest : public InboxTest {
 protected:
  fs::path folder() { return store().attachments_dir; }
};

TEST_F(BlobTest, DigestTextRule) {
  const std::string good = store::sha256_hex("hello");
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A valid digest is exactly 64 hex digits, in either case.
  struct Case {
    std::string digest;
    bool valid;
  } cases[] = {
      {good, true},
      {upper, true},
      {good.substr(0, 63), false},
      {good + "0", false},
      {good.substr(0, 63) + "g", false},
      {good.substr(0, 62) + "\xc3\xa9", false},  // 64 bytes, one of them a two-byte letter
      {"", false},
  };
  for (const Case& c : cases) {
    auto r = services::blob_path(folder(), c.digest);
    EXPECT_EQ(r.ok(), c.valid) << c.digest;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), "invalid input: not a sha256 hash");
    } else {
      EXPECT_EQ(r->filename().string(), c.digest);  // no case folding
    }
  }
  ASSERT_TRUE(put_blob(folder(), "hello").ok());
  // The upper-case name is a different file on this file system; verification lower-cases.
  EXPECT_EQ(read_verified_blob(folder(), upper).error().kind, CoreErrorKind::Io);
}

TEST_F(BlobTest, IdenticalContentIsNeverRewritten) {
  auto first = put_blob(folder(), "same bytes");
  ASSERT_TRUE(first.ok());
  const fs::path p = services::blob_path(folder(), first->sha256).value();
  // Without this, a rewrite within the same second would leave st_mtime equal and go unnoticed.
  age(p, 100);
  const struct stat before = stat_of(p);
  auto second = put_blob(folder(), "same bytes");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->sha256, first->sha256);
  EXPECT_EQ(second->size, 10u);
  const struct stat after = stat_of(p);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  // A file replaced through a rename would get another inode, so this catches a rewrite that the
  // time alone might miss.
  EXPECT_EQ(after.st_ino, before.st_ino);

  // The streamed path from a file obeys the same rule.
  write_file(dir_.path() / "same.txt", "same bytes");
  auto streamed = services::put_blob_from_file(folder(), dir_.path() / "same.txt");
  ASSERT_TRUE(streamed.ok()) << streamed.error().message();
  EXPECT_EQ(streamed->blob.sha256, first->sha256);
  EXPECT_EQ(stat_of(p).st_ino, before.st_ino);
  EXPECT_EQ(stat_of(p).st_mtime, before.st_mtime);
}

TEST_F(BlobTest, DamagedFilesAreCaughtAndReplaced) {
  auto stored = put_blob(folder(), "original");
  ASSERT_TRUE(stored.ok());
  const fs::path p = services::blob_path(folder(), stored->sha256).value();
  // Both texts are 8 bytes long, so a comparison of sizes could not notice the damage; only the
  // checksum can.
  write_file(p, "tampered");
  auto bad = read_verified_blob(folder(), stored->sha256);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "damaged: the stored file " + stored->sha256.substr(0, 12) +
                                       " no longer matches its checksum");
  // The command passes on the service's message unchanged, behind its own error code.
  EXPECT_EQ(error_of("blob_get", "{\"sha256\":\"" + stored->sha256 + "\"}"),
            "corrupt: " + bad.error().message());
  EXPECT_FALSE(services::verify_blob_file(folder(), stored->sha256).ok());
  // The damaged file already sits at the path for this digest, so finding a file there is not
  // enough to skip the write. Its content has to be checked as well.
  ASSERT_TRUE(put_blob(folder(), "original").ok());
  EXPECT_EQ(read_verified_blob(folder(), stored->sha256).value(), "original");
}

// The age limit lies somewhere between the 59 minutes of young_tmp and the 2 hours of old_tmp. The
// file notes.txt is as old as old_tmp, so it can survive only because of its name.
TEST_F(BlobTest, StaleTemporariesGoOnlyAfterANewWriteInTheirShard) {
  auto anchor = put_blob(folder(), "anchor");
  ASSERT_TRUE(anchor.ok());
  const fs::path shard = services::blob_path(folder(), anchor->sha256)->parent_path();
  const fs::path old_tmp = shard / (anchor->sha256 + ".99-1.tmp");
  const fs::path young_tmp = shard / (anchor->sha256 + ".99-2.tmp");
  const fs::path not_tmp = shard / "notes.txt";
  for (const auto& p : {old_tmp, young_tmp, not_tmp}) write_file(p, "x");
  age(old_tmp, 7200);
  age(young_tmp, 59 * 60);
  age(not_tmp, 7200);

  ASSERT_TRUE(put_blob(folder(), "anchor").ok());  // identical: no write, no clean-up
  EXPECT_TRUE(fs::exists(old_tmp));

  // New content for the same shard: find some bytes whose digest starts like the anchor's.
  std::string bytes;
  // A shard is chosen by the first two hex digits, which gives 256 of them, so a match takes about
  // 256 tries on average. The probe text differs from "anchor", so storing it is a real write, and
  // that is what sets off the clean-up.
  for (int i = 0;; ++i) {
    bytes = "probe " + std::to_string(i);
    if (store::sha256_hex(bytes).substr(0, 2) == anchor->sha256.substr(0, 2)) break;
  }
  ASSERT_TRUE(put_blob(folder(), bytes).ok());
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_TRUE(fs::exists(young_tmp));
  EXPECT_TRUE(fs::exists(not_tmp));
}

TEST_F(BlobTest, AFailedRenameLeavesNoTemporary) {
  const fs::path target = dir_.path() / "box" / "target";
  fs::create_directories(target / "inside");  // a folder that is not empty cannot be replaced
  auto st = services::write_file_atomically(target, "bytes", true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, CoreErrorKind::Io);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_.path() / "box")) {
    (void)e;
    ++entries;
  }
  // The one entry is the target folder itself; a temporary left beside it would make two.
  EXPECT_EQ(entries, 1u);
}

TEST_F(BlobTest, StreamedAttachmentsHaveASizeLimit) {
  write_file(dir_.path() / "big.bin", std::string(4096, 'b'));
  // The limit is inclusive: 4096 bytes are refused at 4095 and taken at 4096.
  auto refused = services::put_blob_from_file(folder(), dir_.path() / "big.bin", 4095);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            std::string("invalid input: ") + services::kAttachmentTooLarge);
  auto taken = services::put_blob_from_file(folder(), dir_.path() / "big.bin", 4096);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->blob.size, 4096u);
  // The head is the start of the content, returned along with the blob. The comparison needs
  // kHeadBytes to be no more than the 4096 bytes written.
  EXPECT_EQ(taken->head, std::string(services::kHeadBytes, 'b'));
  EXPECT_EQ(read_verified_blob(folder(), taken->blob.sha256).value(), std::string(4096, 'b'));
  // Nothing but shard folders is left in the store.
  for (const auto& e : fs::directory_iterator(folder())) {
    EXPECT_TRUE(e.is_directory()) << e.path();
  }
  auto missing = services::put_blob_from_file(folder(), dir_.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, CoreErrorKind::Io);
  // A folder as the source gives the same kind of error as a missing file.
  EXPECT_EQ(services::put_blob_from_file(folder(), dir_.path()).error().kind, CoreErrorKind::Io);
}

TEST_F(BlobTest, RawCommands) {
  // An empty body is valid input: it is stored as a real file of size 0.
  app::Reply put = call("blob_put", "", true);
  ASSERT_EQ(put.kind, app::ReplyKind::Value) << put.body;
  EXPECT_EQ(put.body, "{\"sha256\":\"" + kEmptyDigest + "\",\"size\":0}");
  EXPECT_TRUE(fs::exists(services::blob_path(folder(), kEmptyDigest).value()));

  EXPECT_EQ(error_of("blob_put", "{}"), "shell: expected raw bytes");
  // Exactly kMaxBlobPutBytes is accepted, and one byte more is refused.
  const std::string limit(services::kMaxBlobPutBytes, 'r');
  EXPECT_EQ(call("blob_put", limit, true).kind, app::ReplyKind::Value);
  app::Reply over = call("blob_put", limit + "r", true);
  EXPECT_EQ(over.body,
            R"x({"code":"shell","message":"That recording is too large (64 MB limit)"})x");

  app::Reply got = call("blob_get", "{\"sha256\":\"" + store::sha256_hex(limit) + "\"}");
  ASSERT_EQ(got.kind, app::ReplyKind::Bytes);
  EXPECT_EQ(got.body.size(), limit.size());
  // These are 63 digits, 65 digits, and 64 characters of which the first is not a hex digit.
  for (std::string bad :
       {kEmptyDigest.substr(1), kEmptyDigest + "0", "g" + kEmptyDigest.substr(1)}) {
    EXPECT_EQ(error_of("blob_get", "{\"sha256\":\"" + bad + "\"}"),
              "invalid: invalid input: not a sha256 hash");
  }
  // This digest is well formed, so it passes the digest rule and fails only when the file is
  // opened. Just the 14 characters of "io: io error: " are compared, leaving out the detail that
  // follows.
  const std::string absent(64, 'a');
  EXPECT_EQ(error_of("blob_get", "{\"sha256\":\"" + absent + "\"}").substr(0, 14),
            "io: io error: ");
}

}  // namespace
}  // namespace qm::test
