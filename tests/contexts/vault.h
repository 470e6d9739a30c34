/*
 * Gives tests a vault whose time stands still until they move it. SetUp lets the support fixture
 * open the store and then sets the clock, which the stores copied by as() share. make_context and
 * read go through the context service and so meet its checks, while the add_ helpers insert rows
 * with plain SQL and can build states that a service would refuse.
 */
#pragma once
// The shared vault fixture with a settable clock, and short ways to make the rows that other
// services own (thoughts, references, captures, folders).
#include <memory>
#include <optional>
#include <string>

#include "services/contexts/context_service.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"
#include "support/vault_test.h"

namespace qm::services::testing {

class VaultTest : public test::VaultTest {
 protected:
  void SetUp() override {
    test::VaultTest::SetUp();
    // An ASSERT that fails in the base SetUp returns only from that function, so without this
    // check set_clock could run on a store that was not opened.
    if (HasFatalFailure()) return;
    set_clock(1'000'000);
  }

  void set_clock(int64_t ms) { store_->shared->clock_override = ms; }
  // A copy of the store that writes as another actor.
  store::Store as(store::ActorKind kind, std::string identity = "") {
    store::Store s = *store_;
    s.actor = store::Actor{std::move(identity), kind};
    return s;
  }

  // A failure is recorded but does not stop the test, which goes on with an empty Context and so
  // an empty id.
  Context make_context(const std::string& title,
                       const std::optional<std::string>& parent = std::nullopt,
                       const std::optional<std::string>& folder = std::nullopt) {
    auto c = create_context(*store_, NewContext{title, std::nullopt, parent, folder});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c.value() : Context{};
  }
  Context read(const std::string& id) {
    auto c = get_context_locked(*store_, id);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c.value() : Context{};
  }

  // The defaults make an open thought, so a test names only what it cares about. Designated
  // initializers must follow the order of the fields here.
  struct EntryRow {
    std::string id{};
    std::string kind = "thought";
    std::string body = "a thought";
    std::string state = "open";
    int64_t created_at = 0;
    std::optional<int64_t> updated_at{};  // created_at when none
    std::optional<int64_t> resolved_at{};
    bool in_progress = false;
    std::string rationale{};
    std::optional<std::string> moved_to{};
    std::optional<std::string> parent_id{};
  };
  void add_entry(const std::string& context_id, const EntryRow& e) {
    exec(
        "INSERT INTO entries(id, context_id, kind, body, rationale, state, resolved_at, "
        "created_at, updated_at, in_progress, moved_to, parent_id) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        {e.id, context_id, e.kind, e.body, e.rationale, e.state, store::sql_opt(e.resolved_at),
         e.created_at, e.updated_at.value_or(e.created_at), store::sql_bool(e.in_progress),
         store::sql_opt(e.moved_to), store::sql_opt(e.parent_id)});
  }
  void add_ref(const std::string& context_id, const std::string& id, const std::string& title,
               const std::string& locator, int64_t at) {
    exec(
        "INSERT INTO refs(id, context_id, kind, title, locator, created_at, updated_at) VALUES "
        "(?1, ?2, 'url', ?3, ?4, ?5, ?5)",
        {id, context_id, title, locator, at});
  }
  // An archived folder gets the time 5 and a live one null; a set archived_at is what marks it as
  // archived.
  void add_folder(const std::string& id, const std::string& name, bool archived) {
    exec(
        "INSERT INTO folders(id, name, created_at, updated_at, archived_at) VALUES (?1, ?2, 1, "
        "1, ?3)",
        {id, name, archived ? store::SqlValue(int64_t{5}) : store::sql_null()});
  }
};

}  // namespace qm::services::testing
