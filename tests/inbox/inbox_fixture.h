/*
 * Lays out contexts and captures straight in the store that AppTest provides, then reads positions
 * and the change log back by SQL. Tests thus start from exact rows, run a command and compare what
 * the tables hold.
 */
#pragma once
// The shared vault-and-application fixture, with short ways to lay out captures and read them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/contexts/context_service.h"
#include "store/store.h"
#include "store/tx.h"
#include "support/app_test.h"

namespace qm::test {

class InboxTest : public AppTest {
 public:
  std::string new_context(const std::string& title = "Work") {
    services::NewContext n;
    n.title = title;
    auto c = services::create_context(store(), n);
    EXPECT_TRUE(c.ok()) << c.error().message();
    // Callers get an empty id on failure, since gtest's fatal assertions need a function returning
    // void.
    return c.ok() ? c->id : std::string();
  }

  double position_of(const std::string& id) {
    store::ReadLock lock(store());
    auto r = store::query_row(lock.conn(), "SELECT position FROM captures WHERE id = ?1", {id},
                              [](const store::Statement& st) { return st.f64(0); });
    EXPECT_TRUE(r.ok());
    // The far-off fallback makes a failed read fail the caller's position check as well.
    return r.ok() ? r.value() : -1e9;
  }

  // A capture row written directly, so that a test can lay out positions and states exactly.
  void put_row(const std::string& id, double position,
               const std::optional<std::string>& parent = std::nullopt,
               const std::string& triage = "inbox", bool deleted = false, bool done = false) {
    auto st = store::write_tx(store(), [&](store::Tx& tx) -> CoreStatus {
      QM_TRY(tx.conn.execute(
          "INSERT INTO captures (id, raw_text, created_at, updated_at, position, parent_id, "
          "triage_state, deleted_at, done_at) VALUES (?1, ?1, 1, 1, ?2, ?3, ?4, ?5, ?6)",
          {id, position, store::sql_opt(parent), triage,
           deleted ? store::SqlValue(int64_t{5}) : store::sql_null(),
           done ? store::SqlValue(int64_t{7}) : store::sql_null()}));
      return {};
    });
    // A fatal failure here leaves only put_row; the calling test runs on, already marked as
    // failed.
    ASSERT_TRUE(st.ok()) << st.error().message();
  }

  // Compare counts taken before and after a command to show whether it logged anything.
  int64_t change_count() { return scalar("SELECT COUNT(*) FROM change_log"); }
};

}  // namespace qm::test
