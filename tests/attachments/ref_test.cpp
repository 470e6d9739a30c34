// References: media types, attaching files and stored blobs, deleting, and opening files and
// links through the shell, with copies kept where only this user can reach them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "inbox/inbox_fixture.h"
#include "services/attachments/blob_store.h"
#include "services/attachments/ref_attach.h"
#include "services/attachments/ref_open.h"
#include "services/attachments/sniff.h"
#include "test_images.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Follows references from the guess of their media type, through attaching and deleting, to
// opening them through the shell. RefTest adds a context and a hand-written link row to the inbox
// fixture; RefOpenTest builds on it by pointing TMPDIR at its own folder, so that the copies
// ref_open writes can be read back next to the calls the shell recorded. Several tests change a
// stored blob or plant a link between attaching and opening, to see that the command then refuses
// and the shell is not called.
TEST(MediaType, ContentFirstThenTheLastPieceOfTheName) {
  // Real PNG bytes under a .JPG name show that content wins. Where no signature matches, the piece
  // after the last dot decides: broken.png still gives image/png, while ends.with. has an empty
  // last piece and falls to application/octet-stream. A name without a dot is its own last piece,
  // so md alone is Markdown. The RIFF heads need their length of 16 because their size field holds
  // NULs.
  const std::string png = solid_image(4, 4, {1, 2, 3}, "png");
  struct Case {
    std::string head;
    std::string name;
    std::string mime;
  } cases[] = {
      {png, "photo.JPG", "image/png"},
      {"# title", "notes.MD", "text/markdown"},
      {"text", "README", "application/octet-stream"},
      {"text", "md", "text/markdown"},
      {"text", "backup.tar.gz", "application/octet-stream"},
      {"text", "ends.with.", "application/octet-stream"},
      {"not a png", "broken.png", "image/png"},
      {"\xff\xd8\xff\xe0", "x.bin", "image/jpeg"},
      {"GIF89a...", "x", "image/gif"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "x", "image/webp"},
      {"BM....", "x", "image/bmp"},
      {std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), "voice.wav", "audio/wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(services::media::attachment_mime(c.head, c.name), c.mime) << c.name;
  }
}

class RefTest : public InboxTest {
 protected:
  std::string ctx;
  void SetUp() override {
    InboxTest::SetUp();
    ctx = new_context();
  }
  // Inserts the row directly, without media type, size or thumbnail columns, so that the tests
  // have a reference with no stored file behind it.
  std::string add_url_ref() {
    const std::string id = store::new_id();
    EXPECT_TRUE(store::write_tx(store(), [&](store::Tx& tx) -> CoreStatus {
                  // QM_TRY returns a failed insert from the lambda, which is how it reaches the
                  // ok() check on write_tx.
                  QM_TRY(tx.conn.execute(
                      "INSERT INTO refs (id, context_id, kind, title, locator, created_at, "
                      "updated_at) VALUES (?1, ?2, 'url', 'site', 'https://example.org', 1, 1)",
                      {id, ctx}));
                  return {};
                }).ok());
    return id;
  }
};

TEST_F(RefTest, AttachingPathsOneTransactionEach) {
  write_file(dir_.path() / "a.txt", "alpha");
  write_file(dir_.path() / "c.txt", "gamma");
  const std::string paths = "[\"" + (dir_.path() / "a.txt").string() + "\",\"" +
                            (dir_.path() / "missing.txt").string() + "\",\"" +
                            (dir_.path() / "c.txt").string() + "\"]";
  // The 14 characters are exactly the prefix "io: io error: "; the system's own text after it is
  // left out of the comparison.
  EXPECT_EQ(
      error_of("ref_add_attachments", "{\"context_id\":\"" + ctx + "\",\"paths\":" + paths + "}")
          .substr(0, 14),
      "io: io error: ");
  // The missing second path ends the command. The first file stays, having been committed in its
  // own transaction, and c.txt after it is not attached.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM refs"), 1);
  EXPECT_EQ(text("SELECT title FROM refs"), "a.txt");

  // The same file twice in one call gives two references that share one locator, since equal
  // content has one stored blob.
  const std::string twice =
      "[\"" + (dir_.path() / "c.txt").string() + "\",\"" + (dir_.path() / "c.txt").string() + "\"]";
  auto added =
      value_of("ref_add_attachments", "{\"context_id\":\"" + ctx + "\",\"paths\":" + twice + "}");
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["locator"], added[1]["locator"]);
  EXPECT_EQ(added[0]["mime"], "text/plain");
  EXPECT_EQ(added[0]["size"], 5);
  EXPECT_EQ(added[0]["kind"], "attachment");
  // One revision from a.txt in the first call and two from this one; the paths that failed or were
  // not reached left none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM revisions WHERE entity_type = 'ref'"), 3);
  EXPECT_EQ(value_of("ref_add_attachments", "{\"context_id\":\"" + ctx + "\",\"paths\":[]}").dump(),
            "[]");
  EXPECT_EQ(error_of("ref_add_attachments", "{\"context_id\":\"nope\",\"paths\":" + twice + "}"),
            "not_found: not found: context nope");
}

TEST_F(RefTest, AttachingAStoredBlob) {
  auto stored = services::put_blob(store().attachments_dir, "recorded");
  ASSERT_TRUE(stored.ok());
  auto r = value_of("ref_attach_blob", "{\"context_id\":\"" + ctx + "\",\"sha256\":\"" +
                                           stored->sha256 + "\",\"name\":\"   \"}");
  // A name of spaces only counts as no name and is replaced by a fixed title.
  EXPECT_EQ(r["title"], "attachment");
  EXPECT_EQ(r["locator"], stored->sha256);
  // The blob is altered in place after it was attached once, so its content no longer matches the
  // digest it is filed under.
  write_file(services::blob_path(store().attachments_dir, stored->sha256).value(), "changed");
  // Three different causes get the same answer: a file that fails its checksum, a digest that is
  // malformed, and a well-formed one under which nothing is stored.
  for (const std::string& digest : {stored->sha256, std::string("zz"), std::string(64, 'a')}) {
    EXPECT_EQ(error_of("ref_attach_blob", "{\"context_id\":\"" + ctx + "\",\"sha256\":\"" + digest +
                                              "\",\"name\":\"n\"}"),
              "not_found: not found: stored file " + digest);
  }
}

TEST_F(RefTest, DeletingTwiceAndTheJsonOfALink) {
  const std::string id = add_url_ref();
  // The read lock lives only as long as the lambda, so it is released before the delete commands
  // below run.
  auto head = json::parse_strict([&] {
                store::ReadLock lock(store());
                auto r = services::get_reference(lock.conn(), id);
                json::Writer w;
                services::write_reference(w, r.value());
                return w.take();
              }())
                  .value();
  for (const char* k : {"mime", "size", "width", "height", "thumb_w", "thumb_h"}) {
    EXPECT_TRUE(head[k].is_null()) << k;
  }
  EXPECT_EQ(value_of("ref_delete", "{\"id\":\"" + id + "\"}"), json::Value());
  // The second delete reports the reference as missing instead of succeeding again without effect.
  EXPECT_EQ(error_of("ref_delete", "{\"id\":\"" + id + "\"}"),
            "not_found: not found: reference " + id);
}

class RefOpenTest : public RefTest {
 protected:
  void SetUp() override {
    RefTest::SetUp();
    tmp = dir_.path() / "tmp";
    fs::create_directories(tmp);
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv may not outlive the setenv that
    // follows.
    if (old) old_tmpdir = old;
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  void TearDown() override {
    // The optional tells a variable that was unset from one that was empty, so each is put back as
    // it was and later tests see the same environment.
    if (old_tmpdir) {
      ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    RefTest::TearDown();
  }
  // Keeps the order of the calls, so back() is the latest one, and puts the kind of call in front
  // so that a path cannot pass for a link.
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    for (const auto& c : shell_.calls()) {
      if (c.what == "open_path" || c.what == "open_url") out.push_back(c.what + " " + c.arg);
    }
    return out;
  }
  fs::path copies() { return services::open_copies_folder(tmp); }

  fs::path tmp;
  std::optional<std::string> old_tmpdir;
};

TEST_F(RefOpenTest, AttachmentsOpenAsVerifiedCopiesInAPrivateFolder) {
  // The copy takes only the last component of the title, so "a/b/c.txt" cannot create folders of
  // its own. The title ".." would lead out of the folder and becomes "attachment".
  struct Case {
    std::string title;
    std::string copy_name;
  } cases[] = {{"Q3 report.pdf", "Q3 report.pdf"}, {"a/b/c.txt", "c.txt"}, {"..", "attachment"}};
  for (const Case& c : cases) {
    auto ref = services::add_references(store(), ctx, c.title, "report " + c.title, "");
    ASSERT_TRUE(ref.ok());
    const fs::path copy = copies() / ref->id / c.copy_name;
    for (int round = 0; round < 2; ++round) {  // opening again rewrites the copy
      EXPECT_EQ(call("ref_open", "{\"id\":\"" + ref->id + "\"}").body, "null");
      EXPECT_EQ(read_file(copy), "report " + c.title);
      EXPECT_EQ(opened().back(), "open_path " + copy.string());
    }
    // Both levels are checked, the shared folder and the one for this reference; each must give
    // rights to the owner alone.
    EXPECT_EQ(fs::status(copies()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(copies() / ref->id).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

TEST_F(RefOpenTest, AFolderOthersCouldEnterIsClosedFirst) {
  fs::create_directories(copies());
  // Set explicitly because the mode given at creation is narrowed by the umask, which could
  // already have closed the folder to others.
  fs::permissions(copies(), fs::perms::all);
  auto ref = services::add_references(store(), ctx, "x.txt", "x", "");
  ASSERT_TRUE(ref.ok());
  EXPECT_EQ(call("ref_open", "{\"id\":\"" + ref->id + "\"}").body, "null");
  EXPECT_EQ(fs::status(copies()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(RefOpenTest, APlantedLinkIsNotFollowed) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The link stands exactly where the folder of copies belongs. If it were followed, the copy
  // would end up in elsewhere, which is why that folder must stay empty.
  fs::create_directory_symlink(elsewhere, copies());
  auto ref = services::add_references(store(), ctx, "x.txt", "secret", "");
  ASSERT_TRUE(ref.ok());
  EXPECT_EQ(error_of("ref_open", "{\"id\":\"" + ref->id + "\"}").substr(0, 14), "io: io error: ");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(opened().empty());

  // A link planted in place of the copy itself is refused as well.
  fs::remove(copies());
  // Removing the link leaves its target alone. This open then succeeds and makes a real folder, so
  // that the next step can swap just the copy for a link.
  ASSERT_EQ(call("ref_open", "{\"id\":\"" + ref->id + "\"}").body, "null");
  const fs::path copy = copies() / ref->id / "x.txt";
  fs::remove(copy);
  // The target does not exist, so a write that followed the link would create it, and the check on
  // "stolen" would notice.
  fs::create_symlink(elsewhere / "stolen", copy);
  EXPECT_EQ(error_of("ref_open", "{\"id\":\"" + ref->id + "\"}").substr(0, 14), "io: io error: ");
  EXPECT_FALSE(fs::exists(elsewhere / "stolen"));
}

TEST_F(RefOpenTest, WhatCannotBeOpened) {
  auto ref = services::add_references(store(), ctx, "x.txt", "original", "");
  ASSERT_TRUE(ref.ok());
  // Changed after attaching, so the checksum must be tested at opening. The message shows the
  // first 12 characters of the digest, and no copy may be left behind.
  write_file(services::blob_path(store().attachments_dir, ref->locator).value(), "changed");
  EXPECT_EQ(error_of("ref_open", "{\"id\":\"" + ref->id + "\"}"),
            "corrupt: damaged: the stored file " + ref->locator.substr(0, 12) +
                " no longer matches its checksum");
  EXPECT_FALSE(fs::exists(copies() / ref->id / "x.txt"));
  EXPECT_EQ(error_of("ref_open", "{\"id\":\"" + add_url_ref() + "\"}"),
            "invalid: invalid input: this reference is not a file");
  EXPECT_EQ(error_of("ref_open", R"({"id":"gone"})"), "not_found: not found: reference gone");
  // Checked last, so it covers all three refusals above.
  EXPECT_TRUE(opened().empty());
}

TEST_F(RefOpenTest, OnlyWebAndMailLinksOpen) {
  // The scheme is matched without regard to case, and "mailto:" needs no address after it.
  // "http:/x" has only one slash and is refused like a foreign scheme.
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"https://example.org/a", true},
      {"HTTPS://Example.org", true},
      {"http://x", true},
      {"mailto:", true},
      {"ftp://x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http:/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::string body = "{\"url\":" + json::dump(json::Value(c.url)) + "}";
    if (c.opens) {
      EXPECT_EQ(call("open_external", body).body, "null") << c.url;
      EXPECT_EQ(opened().back(), "open_url " + c.url);
    } else {
      EXPECT_EQ(error_of("open_external", body),
                "shell: Only http, https and mailto links can be opened")
          << c.url;
    }
  }
}

}  // namespace
}  // namespace qm::test
