#pragma once
// A real vault (every migration) on a temporary folder with a settable clock, and short ways to
// make contexts and thoughts and to look at rows directly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/contexts/context_service.h"
#include "services/entries/entry_service.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-entries-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_store(dir_.path() / "vault", "device-1");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    store_ = std::make_shared<store::Store>(std::move(opened).value());
    set_clock(1'000'000);
  }
  void TearDown() override {
    if (store_) store::close_store(*store_);
  }

  store::Store& store() { return *store_; }
  store::Connection& db() { return store_->shared->writer; }
  void set_clock(int64_t ms) { store_->shared->clock_override = ms; }

  void exec(const std::string& sql, const store::Params& params = {}) {
    auto r = db().execute(sql, params);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
  }
  int64_t count(const std::string& sql, const store::Params& params = {}) {
    auto n = store::query_i64(db(), sql, params);
    EXPECT_TRUE(n.ok()) << sql << ": " << n.error().message();
    return n.ok() ? n.value() : -1;
  }
  std::optional<std::string> text(const std::string& sql, const store::Params& params = {}) {
    auto t = store::query_opt_text(db(), sql, params);
    EXPECT_TRUE(t.ok()) << sql << ": " << t.error().message();
    return t.ok() ? t.value() : std::nullopt;
  }
  int64_t changes() { return count("SELECT COUNT(*) FROM change_log"); }
  int64_t revisions() { return count("SELECT COUNT(*) FROM revisions"); }

  std::string make_context(const std::string& title) {
    auto c = create_context(*store_, NewContext{title, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c.value().id : std::string();
  }
  void archive(const std::string& context_id) {
    exec("UPDATE contexts SET archived_at = 5 WHERE id = ?1", {context_id});
  }

  Entry add(const std::string& context_id, EntryKind kind, const std::string& body,
            const std::optional<std::string>& parent = std::nullopt) {
    auto e = add_entry(*store_, NewEntry{context_id, kind, body, std::nullopt, parent});
    EXPECT_TRUE(e.ok()) << e.error().message();
    return e.ok() ? e.value() : Entry{};
  }
  Entry read(const std::string& id) {
    auto e = get_entry(db(), id);
    EXPECT_TRUE(e.ok()) << e.error().message();
    return e.ok() ? e.value() : Entry{};
  }
  // A live notebook linked to the thought.
  std::string notebook_for(const std::string& thought_id, const std::string& title = "Notes") {
    std::string id = store::new_id();
    exec("INSERT INTO explorations(id, title, created_at, updated_at) VALUES (?1, ?2, 1, 1)",
         {id, title});
    exec(
        "INSERT INTO exploration_thought_links(id, exploration_id, thought_id, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, 1, 1)",
        {store::new_id(), id, thought_id});
    return id;
  }

  TempDir dir_;
  std::shared_ptr<store::Store> store_;
};

// The message a CoreError answers with, or "ok".
template <class R>
std::string outcome(const R& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}

}  // namespace qm::services::testing
