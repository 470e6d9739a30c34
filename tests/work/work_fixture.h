/*
 * Runs work operations at times the test chooses and turns the stored rows into one string that
 * can be compared whole. The steps go through the real service calls on the vault's store, while
 * the description is read straight from the tables, so a test sees what was written and not what a
 * call returned. The clock override serves calls that are given no time of their own, such as the
 * daily totals.
 */
#pragma once
// A vault with helpers that drive the work timer at given times and describe what it stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/work/work.h"
#include "store/tx.h"
#include "support/vault_test.h"

namespace qm::test {

// One operation at a time `t`: "deep", "shallow" (start), "pause", "resume", "stop".
struct WorkStep {
  std::string op;
  int64_t t;
};

class WorkTest : public VaultTest {
 protected:
  void run(const std::vector<WorkStep>& steps) {
    for (const auto& s : steps) {
      CoreResult<services::WorkStatus> r = [&] {
        if (s.op == "deep") return services::start_work(store(), services::WorkMode::Deep, s.t);
        if (s.op == "shallow")
          return services::start_work(store(), services::WorkMode::Shallow, s.t);
        if (s.op == "pause") return services::pause_work(store(), s.t);
        if (s.op == "resume") return services::resume_work(store(), s.t);
        // Any other string ends up here as a stop, so a new operation needs its own branch above.
        return services::stop_work(store(), s.t);
      }();
      // A fatal assertion leaves only run(); the calling test goes on with its next line.
      ASSERT_TRUE(r.ok()) << s.op << " at " << s.t << ": " << r.error().message();
    }
  }

  // Every session of `device` in start order, as
  // "mode state reason start..end d=duration hb=heartbeat [a,b][c,-]", joined by "; ".
  std::string describe(const std::string& device = "device-1") {
    // Held until the return, because the session query and the interval queries nested in it both
    // use its connection.
    store::ReadLock lock(store());
    auto st = lock.conn().prepare(
        "SELECT id, mode, state, COALESCE(stop_reason, '-'), started_at, "
        "COALESCE(CAST(ended_at AS TEXT), 'null'), duration_ms, "
        "COALESCE(CAST(heartbeat_at AS TEXT), 'null') FROM work_sessions WHERE device_id = ?1 "
        "ORDER BY started_at, rowid");
    EXPECT_TRUE(st.ok());
    if (!st.ok()) return "<error>";
    EXPECT_TRUE(st->bind_all({device}).ok());
    std::string out;
    while (has_row(*st)) {
      const std::string id = st->text(0).value();
      if (!out.empty()) out += "; ";
      out += st->text(1).value() + " " + st->text(2).value() + " " + st->text(3).value() + " " +
             std::to_string(st->i64(4).value()) + ".." + st->text(5).value() +
             " d=" + std::to_string(st->i64(6).value()) + " hb=" + st->text(7).value() + " ";
      auto iv = lock.conn().prepare(
          "SELECT started_at, COALESCE(CAST(ended_at AS TEXT), '-') FROM work_intervals WHERE "
          "session_id = ?1 ORDER BY started_at");
      EXPECT_TRUE(iv.ok() && iv->bind_all({id}).ok());
      while (has_row(*iv)) {
        out += "[" + std::to_string(iv->i64(0).value()) + "," + iv->text(1).value() + "]";
      }
    }
    return out;
  }

  // A failed step is reported and counts as no row, which ends the caller's loop.
  static bool has_row(store::Statement& st) {
    auto r = st.step();
    EXPECT_TRUE(r.ok());
    return r.ok() && r.value();
  }

  void set_clock(int64_t ms) { store_->shared->clock_override = ms; }
};

}  // namespace qm::test
