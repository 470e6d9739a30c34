/*
 * Implements the conversion stage over the real tables, with a fixed plan and faults that a test
 * can switch on. Completed map rows decide what plan_next asks for, and validate_reply reads a
 * stored reply and moves the conversion on through set_status. Both set_status and touch raise the
 * row's rev and then announce it through record, inside the caller's transaction. The public
 * fields steer all this from outside.
 */
#pragma once
// A stand-in for the conversion layer: a conversion is an exploration_generations row, its plan
// is `maps` map requests and then the write request, and a write reply that says "notebook"
// puts the conversion into review. Enough to drive the request task through the real tables.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "ai/conversion_stage.h"
#include "services/conversion/stop_running.h"
#include "store/tx.h"

namespace qm::test {

class StandInStage : public ai::ConversionStage {
 public:
  // A plain int without a lock, so set it before another thread can reach plan_next.
  int maps = 0;
  std::atomic<int> checks{0};
  // Guards forced_reason; hold it when changing that field while checks may be running.
  std::mutex mutex;
  std::optional<std::string> forced_reason;  // what check_may_run answers, when set
  bool fail_validate = false;
  std::atomic<int> failing_stops{0};  // stop_running fails this many more times

  // An empty optional means the conversion may run, and a text says why not. A forced reason wins
  // over the table. Its mutex is released before the store's read lock is taken, so the two are
  // never held together.
  CoreResult<std::optional<std::string>> check_may_run(store::Store& s, const std::string& id,
                                                       const ai::Destination&) override {
    // Counted first, so that forced answers and failed queries are included.
    ++checks;
    {
      std::lock_guard lock(mutex);
      if (forced_reason) return forced_reason;
    }
    store::ReadLock lock(s);
    QM_TRY_ASSIGN(
        std::string status,
        store::query_text(lock.conn(), "SELECT status FROM exploration_generations WHERE id = ?1",
                          {id}));
    if (status != "running") return std::optional<std::string>("not_running");
    return std::optional<std::string>{};
  }

  CoreStatus stop_running(store::Tx& tx, const std::optional<std::string>& id,
                          std::string_view reason) override {
    // With failing_stops at 2, two calls fail before any row is touched and the third does the
    // real stop.
    if (failing_stops > 0) {
      --failing_stops;
      return fail(CoreError::db("database is locked"));
    }
    return services::stop_running_conversions(tx, id, reason);
  }

  CoreResult<ai::ConversionRecord> load(store::Tx& tx, const std::string& id) override {
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare("SELECT status, requested_model, output_tokens_max FROM "
                                  "exploration_generations WHERE id = ?1"));
    QM_TRY(st.bind_all({id}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return fail(CoreError::not_found("conversion " + id));
    ai::ConversionRecord r;
    QM_TRY_ASSIGN(r.status, st.text(0));
    QM_TRY_ASSIGN(r.requested_model, st.text(1));
    QM_TRY_ASSIGN(int64_t out, st.i64(2));
    r.output_tokens = static_cast<uint32_t>(out);
    return r;
  }
  CoreStatus check_destination(store::Tx&, const std::string&, const ai::Destination&) override {
    return {};
  }
  CoreResult<std::optional<std::string>> stop_reason(store::Tx&, const std::string&,
                                                     const ai::Destination&) override {
    return std::optional<std::string>{};
  }

  // With maps at 2, the completed counts 0, 1 and 2 give map 0, map 1 and then write 0. DISTINCT
  // counts an ordinal once even if it has several complete rows. The count doubles as the next
  // ordinal, which relies on maps completing in order from 0.
  CoreResult<ai::PlanStep> plan_next(store::Tx& tx, const std::string& id) override {
    QM_TRY_ASSIGN(int64_t done,
                  store::query_i64(tx.conn,
                                   "SELECT COUNT(DISTINCT ordinal) FROM synthesis_chunks WHERE "
                                   "generation_id = ?1 AND stage = 'map' AND status = 'complete'",
                                   {id}));
    ai::PlanStep step;
    ai::PlannedRequest& r = step.request;
    r.stage = done < maps ? ai::ChunkStage::Map : ai::ChunkStage::Write;
    r.ordinal = done < maps ? done : 0;
    r.level = 0;
    r.members = R"({"units":[],"chunks":[]})";
    r.system = "You write notebooks.";
    r.material = "material " + std::to_string(r.ordinal);
    r.items = {{"entry", "e" + std::to_string(r.ordinal), 1}};
    return step;
  }

  // The rev is raised in the same statement as the status, so record must come after it to
  // announce the new number.
  CoreStatus set_status(store::Tx& tx, const std::string& id, std::string_view status,
                        std::string_view reason, std::string_view error) override {
    QM_TRY(
        tx.conn.execute("UPDATE exploration_generations SET status = ?2, stop_reason = ?3, "
                        "error = ?4, updated_at = ?5, rev = rev + 1 WHERE id = ?1",
                        {id, std::string(status), std::string(reason), std::string(error), tx.at}));
    return record(tx, id);
  }
  // Leaves the status alone but still counts as a change, with a new rev.
  CoreStatus touch(store::Tx& tx, const std::string& id) override {
    QM_TRY(
        tx.conn.execute("UPDATE exploration_generations SET updated_at = ?2, rev = rev + 1 "
                        "WHERE id = ?1",
                        {id, tx.at}));
    return record(tx, id);
  }
  // There are three outcomes: an error when the store fails, a text when the reply is rejected,
  // which leaves the status as it was, and an empty optional once the conversion is in review. The
  // search is case-sensitive, so "Notebook" alone is rejected.
  CoreResult<std::optional<std::string>> validate_reply(store::Tx& tx, const std::string& id,
                                                        const std::string& row_id) override {
    if (fail_validate) return fail(CoreError::db("disk I/O error"));
    QM_TRY_ASSIGN(
        std::string output,
        store::query_text(tx.conn, "SELECT output FROM synthesis_chunks WHERE id = ?1", {row_id}));
    if (output.find("notebook") == std::string::npos) {
      return std::optional<std::string>("the reply held no notebook");
    }
    QM_TRY(set_status(tx, id, "review", "", ""));
    return std::optional<std::string>{};
  }
  // A user may stay nameless; any other kind of actor needs an identity.
  CoreStatus check_actor(store::ActorKind kind, std::string_view identity) override {
    if (kind != store::ActorKind::User && identity.empty()) {
      return fail(CoreError::invalid("an assistant must say who it is"));
    }
    return {};
  }

 private:
  // Reads the rev back through the same transaction, so it sees the caller's uncommitted update.
  CoreStatus record(store::Tx& tx, const std::string& id) {
    QM_TRY_ASSIGN(int64_t rev, store::query_i64(tx.conn,
                                                "SELECT rev FROM exploration_generations WHERE id "
                                                "= ?1",
                                                {id}));
    return store::record_change(tx, "generation", id, "put", rev);
  }
};

}  // namespace qm::test
