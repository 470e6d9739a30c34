#pragma once
// A real vault (every migration) on a temporary folder, closed at the end of each test, with
// plain-SQL helpers for setting rows up and looking at them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "store/connection.h"
#include "store/store.h"
#include "support/files.h"

namespace qm::test {

class VaultTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  store::Store& store() { return *store_; }

  // A statement run on the writer connection, outside any write transaction.
  void exec(const std::string& sql, const store::Params& params = {});
  // The integer, or the text, at the first column of the first row; read under the read lock.
  int64_t scalar(const std::string& sql, const store::Params& params = {});
  std::optional<std::string> text(const std::string& sql, const store::Params& params = {});

  TempDir dir_;
  std::shared_ptr<store::Store> store_;
};

}  // namespace qm::test
