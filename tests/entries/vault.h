#pragma once
// The shared vault fixture with a settable clock, and short ways to make contexts and thoughts
// and to count what a write left behind.
#include <optional>
#include <string>

#include "services/contexts/context_service.h"
#include "services/entries/entry_service.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"
#include "support/vault_test.h"

namespace qm::services::testing {

class VaultTest : public test::VaultTest {
 protected:
  void SetUp() override {
    test::VaultTest::SetUp();
    if (HasFatalFailure()) return;
    set_clock(1'000'000);
  }

  // The writer connection, for the services' own reads.
  store::Connection& db() { return store_->shared->writer; }
  void set_clock(int64_t ms) { store_->shared->clock_override = ms; }

  int64_t changes() { return scalar("SELECT COUNT(*) FROM change_log"); }
  int64_t revisions() { return scalar("SELECT COUNT(*) FROM revisions"); }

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
};

// The message a CoreError answers with, or "ok".
template <class R>
std::string outcome(const R& r) {
  return r.ok() ? std::string("ok") : r.error().message();
}

}  // namespace qm::services::testing
