// The file layer failing under the commands: each write answers with a clear error, nothing
// half-written stays, and the program goes on serving reads (and writes, once the disk has room
// again).
#include <gtest/gtest.h>

#include <string>

#include "commands/invocation.h"
#include "json/json.h"
#include "store/file_io.h"
#include "support/app_test.h"

namespace qm::test {
namespace {

using app::Reply;
using app::ReplyKind;
using store::file_io::Fault;
using store::file_io::FaultPlan;

class FaultsTest : public AppTest {
 protected:
  void SetUp() override {
    // Before the vault opens, so that its connections write through the faulting layer.
    store::file_io::install_vault_layer();
    AppTest::SetUp();
  }
  void TearDown() override {
    store::file_io::disarm();
    AppTest::TearDown();
  }

  Reply create_context(const std::string& title) {
    return call("context_create", R"({"input":{"title":")" + title + R"("}})");
  }
  int64_t contexts_titled(const std::string& title) {
    return scalar("SELECT COUNT(*) FROM contexts WHERE title = ?1", {title});
  }
  void expect_vault_sound() {
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  }
};

struct FaultCase {
  const char* name;
  Fault fault;
  const char* error;  // the reply's error
};

TEST_F(FaultsTest, AVaultThatCannotBeWrittenRefusesTheWriteAndKeepsServingReads) {
  const FaultCase cases[] = {
      {"disk full", Fault::DiskFull,
       R"({"code":"database","message":"database error: database or disk is full"})"},
      {"read-only", Fault::ReadOnly,
       R"({"code":"database","message":"database error: attempt to write a readonly database"})"},
      {"I/O error", Fault::Io, R"({"code":"database","message":"database error: disk I/O error"})"},
  };
  ASSERT_EQ(create_context("Before").kind, ReplyKind::Value);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    store::file_io::arm(FaultPlan{c.fault, 1, true, true, false});
    Reply refused = create_context(c.name);
    EXPECT_EQ(refused.kind, ReplyKind::Error);
    EXPECT_EQ(refused.body, c.error);
    EXPECT_GT(store::file_io::failed_calls(), 0);
    // Reads are answered while the vault still cannot be written.
    Reply listed = call("context_list", R"({"filter":{}})");
    ASSERT_EQ(listed.kind, ReplyKind::Value) << listed.body;
    EXPECT_NE(listed.body.find("Before"), std::string::npos);

    store::file_io::disarm();
    EXPECT_EQ(contexts_titled(c.name), 0) << "a refused write was stored";
    Reply again = create_context(std::string(c.name) + " again");
    EXPECT_EQ(again.kind, ReplyKind::Value) << again.body;
    EXPECT_EQ(contexts_titled(std::string(c.name) + " again"), 1);
    expect_vault_sound();
  }
}

// Every write, sync and truncation one write makes, failed in turn: the write is either stored
// and answered as stored, or refused and absent; the vault stays sound either way.
TEST_F(FaultsTest, EachFileCallOfAWriteCanFailWithoutHarm) {
  store::file_io::arm(FaultPlan{Fault::Io, 1'000'000, false, true, false});
  ASSERT_EQ(create_context("Measure").kind, ReplyKind::Value);
  const int64_t calls = store::file_io::counted_calls();
  ASSERT_GT(calls, 0);
  for (int64_t n = 1; n <= calls + 1; ++n) {
    for (Fault fault : {Fault::Io, Fault::DiskFull}) {
      const std::string title = "T" + std::to_string(n) + (fault == Fault::Io ? "io" : "full");
      SCOPED_TRACE(title);
      store::file_io::arm(FaultPlan{fault, n, false, true, false});
      Reply r = create_context(title);
      store::file_io::disarm();
      EXPECT_NE(r.kind, ReplyKind::Text) << r.body;
      EXPECT_EQ(contexts_titled(title), r.kind == ReplyKind::Value ? 1 : 0) << r.body;
      EXPECT_EQ(call("context_list", R"({"filter":{}})").kind, ReplyKind::Value);
      expect_vault_sound();
    }
  }
}

TEST_F(FaultsTest, AnAttachmentFolderThatCannotBeWrittenRefusesTheRecording) {
  const FaultCase cases[] = {
      {"disk full", Fault::DiskFull,
       R"x({"code":"io","message":"io error: No space left on device (os error 28)"})x"},
      {"read-only", Fault::ReadOnly,
       R"x({"code":"io","message":"io error: Read-only file system (os error 30)"})x"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    store::file_io::arm(FaultPlan{c.fault, 1, true, false, true});
    Reply refused = call("blob_put", "recording", /*raw=*/true);
    EXPECT_EQ(refused.kind, ReplyKind::Error);
    EXPECT_EQ(refused.body, c.error);
    EXPECT_EQ(call("context_list", R"({"filter":{}})").kind, ReplyKind::Value);
    store::file_io::disarm();
  }
  Reply stored = call("blob_put", "recording", /*raw=*/true);
  ASSERT_EQ(stored.kind, ReplyKind::Value) << stored.body;
  const std::string digest = json::parse_strict(stored.body).value()["sha256"].get<std::string>();
  Reply back = call("blob_get", R"({"sha256":")" + digest + R"("})");
  ASSERT_EQ(back.kind, ReplyKind::Bytes) << back.body;
  EXPECT_EQ(back.body, "recording");
}

}  // namespace
}  // namespace qm::test
