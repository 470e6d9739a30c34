/*
 * Opens a store in the temporary folder before a test and closes it afterwards; exec writes
 * through the shared writer under its mutex, while scalar and text read through a ReadLock.
 */
#include "support/vault_test.h"

namespace qm::test {

void VaultTest::SetUp() {
  auto opened = store::open_store(dir_.path() / "vault", "device-1");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  store_ = std::make_shared<store::Store>(std::move(opened).value());
}

void VaultTest::TearDown() {
  // GoogleTest runs TearDown even when SetUp failed, and then store_ is still null.
  if (store_) store::close_store(*store_);
}

void VaultTest::exec(const std::string& sql, const store::Params& params) {
  std::lock_guard lock(store_->shared->writer_mutex);
  auto r = store_->shared->writer.execute(sql, params);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
}

int64_t VaultTest::scalar(const std::string& sql, const store::Params& params) {
  store::ReadLock lock(*store_);
  auto r = store::query_i64(lock.conn(), sql, params);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
  // The failure is already recorded; -1 just lets the test go on.
  return r.ok() ? r.value() : -1;
}

std::optional<std::string> VaultTest::text(const std::string& sql, const store::Params& params) {
  store::ReadLock lock(*store_);
  auto r = store::query_opt_text(lock.conn(), sql, params);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
  return r.ok() ? r.value() : std::nullopt;
}

}  // namespace qm::test
