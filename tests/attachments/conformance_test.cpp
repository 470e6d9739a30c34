// Attachments as other programs and the file system see them: where opened copies are written,
// and names the system calls could not take as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "inbox/inbox_fixture.h"
#include "services/attachments/ref_attach.h"
#include "support/files.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Runs attachments through the ref_add_attachments and ref_open commands and checks what reached
// the disk, the refs table and the shell's list of calls. SetUp makes one context; attach stores
// bytes under a title in it and hands back the id that ref_open takes. Both tests point TMPDIR
// into their own directory before opening, so the copies land where they can be inspected.
class AttachmentFilesTest : public InboxTest {
 protected:
  void SetUp() override {
    InboxTest::SetUp();
    ctx = new_context();
  }

  std::string attach(const std::string& title, const std::string& bytes) {
    auto ref = services::add_references(store(), ctx, title, bytes, "");
    // error() is evaluated only when the expectation fails. A failure here does not end the test:
    // the caller carries on with an empty id.
    EXPECT_TRUE(ref.ok()) << ref.error().message();
    return ref.ok() ? ref->id : std::string();
  }

  std::vector<std::string> opened_paths() {
    std::vector<std::string> out;
    for (const auto& c : shell_.calls()) {
      if (c.what == "open_path") out.push_back(c.arg);
    }
    return out;
  }

  std::string ctx;
};

TEST_F(AttachmentFilesTest, CopiesGoToQuillmereOpenInTheTemporaryFolderEvenWhenItIsMissing) {
  // Neither folder exists yet, so opening has to create the whole chain.
  const fs::path tmp = dir_.path() / "not" / "yet";
  ScopedEnv env("TMPDIR", tmp.string());
  const std::string id = attach("Q3 report.pdf", "quarterly");

  ASSERT_EQ(call("ref_open", "{\"id\":\"" + id + "\"}").body, "null");
  const fs::path copy = tmp / "quillmere-open" / id / "Q3 report.pdf";
  EXPECT_EQ(read_file(copy), "quarterly");
  EXPECT_EQ(opened_paths(), std::vector<std::string>{copy.string()});
  EXPECT_EQ(fs::status(tmp / "quillmere-open").permissions() & fs::perms::all,
            fs::perms::owner_all);
}

TEST_F(AttachmentFilesTest, ANulInANameIsRefusedInsteadOfCuttingTheName) {
  ScopedEnv env("TMPDIR", (dir_.path() / "tmp").string());
  fs::create_directories(dir_.path() / "tmp");
  write_file(dir_.path() / "real.txt", "someone else's words");
  // Cut at the NUL, this path would name real.txt, which exists, so the wrong file would be
  // attached without an error.
  const std::string nul_path = (dir_.path() / "real.txt").string() + std::string(1, '\0') + ".png";
  // The explicit length of 3 keeps the NUL and the b; without it the literal would end after the
  // a.
  const std::string nul_title = attach(std::string("a\0b", 3), "stored");
  // Counted after attach, so the row of the title itself is already included.
  const int64_t refs_before = scalar("SELECT COUNT(*) FROM refs");

  struct Case {
    const char* what;
    std::string cmd;
    std::string body;
  } cases[] = {
      {"attaching a path", "ref_add_attachments",
       "{\"context_id\":\"" + ctx + "\",\"paths\":[" + json::dump(json::Value(nul_path)) + "]}"},
      {"opening a title", "ref_open", "{\"id\":\"" + nul_title + "\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.cmd, c.body), "io: io error: file name contained an unexpected NUL byte")
        << c.what;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM refs"), refs_before);
  EXPECT_FALSE(fs::exists(dir_.path() / "tmp" / "quillmere-open" / nul_title / "a"));
  EXPECT_TRUE(opened_paths().empty());
}

}  // namespace
}  // namespace qm::test
