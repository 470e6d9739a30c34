/*
 * Keeps the work timer's sessions and their intervals in step as work is started, paused, resumed
 * and stopped. Each public operation passes a lambda to work_operation, which gives it the open
 * session read inside the same write transaction and afterwards reads the status to return.
 * Running time lives in work_intervals; closing an interval adds its length to the session's
 * duration_ms. Times are raised to the end of earlier intervals where needed, so a clock that went
 * back yields no negative or overlapping time.
 */
#include <algorithm>

#include "services/work/work.h"
#include "services/work/work_rows.h"
#include "store/tx.h"

namespace qm::services {

using store::Connection;
using store::Statement;

// The indexes follow the order of kWorkSessionColumns, so the two must change together. Column 7
// is the subquery for the open interval and is null unless one exists.
CoreResult<WorkSession> work_session_row(const Statement& st) {
  WorkSession s;
  QM_TRY_ASSIGN(s.id, st.text(0));
  QM_TRY_ASSIGN(s.mode, store::read_enum<WorkMode>(st, 1));
  QM_TRY_ASSIGN(s.state, store::read_enum<WorkState>(st, 2));
  QM_TRY_ASSIGN(s.started_at, st.i64(3));
  QM_TRY_ASSIGN(s.ended_at, st.opt_i64(4));
  QM_TRY_ASSIGN(s.duration_ms, st.i64(5));
  QM_TRY_ASSIGN(s.stop_reason, st.opt_text(6));
  QM_TRY_ASSIGN(s.running_since, st.opt_i64(7));
  return s;
}

// Steps the statement once, so when several rows match, the ORDER BY in `tail` decides which one
// is returned.
CoreResult<std::optional<WorkSession>> read_one_work_session(Connection& c, std::string_view tail,
                                                             const store::Params& params) {
  std::string sql = std::string("SELECT ") + kWorkSessionColumns + " " + std::string(tail);
  QM_TRY_ASSIGN(Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<WorkSession>();
  QM_TRY_ASSIGN(WorkSession s, work_session_row(st));
  return std::optional<WorkSession>(std::move(s));
}

// None stands for both no row and a null value. MAX over no rows still returns one row holding
// null, and callers rely on that reading as none.
CoreResult<std::optional<int64_t>> query_opt_i64(Connection& c, std::string_view sql,
                                                 const store::Params& params) {
  QM_TRY_ASSIGN(Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<int64_t>();
  return st.opt_i64(0);
}

CoreResult<std::optional<WorkSession>> read_open_work_session(Connection& c,
                                                              const std::string& device_id) {
  return read_one_work_session(
      c, "FROM work_sessions s WHERE s.device_id = ?1 AND s.state <> 'stopped'", {device_id});
}

CoreResult<WorkStatus> read_work_status(store::Store& store) {
  store::ReadLock lock(store);
  const std::string& device = store.shared->device_id;
  WorkStatus status;
  QM_TRY_ASSIGN(status.current, read_open_work_session(lock.conn(), device));
  QM_TRY_ASSIGN(status.last,
                read_one_work_session(lock.conn(),
                                      "FROM work_sessions s WHERE s.device_id = ?1 AND s.state = "
                                      "'stopped' ORDER BY s.ended_at DESC, s.started_at DESC "
                                      "LIMIT 1",
                                      {device}));
  return status;
}

// An open interval counts by its start. A session whose only interval was deleted as empty falls
// back to its own start.
CoreResult<int64_t> last_interval_end(Connection& c, const WorkSession& s) {
  QM_TRY_ASSIGN(std::optional<int64_t> latest,
                query_opt_i64(c,
                              "SELECT MAX(COALESCE(ended_at, started_at)) FROM work_intervals "
                              "WHERE session_id = ?1",
                              {s.id}));
  return latest ? std::max(s.started_at, *latest) : s.started_at;
}

// `s` must be as read in this transaction, since running_since picks the row to close. With an
// interval begun at 1000, t = 1600 closes it and adds 600; t = 900 deletes it, adds 0 and returns
// 1000. A paused session is left unchanged and its last end is returned.
CoreResult<int64_t> close_work_interval(Connection& c, const WorkSession& s, int64_t t) {
  if (!s.running_since) return last_interval_end(c, s);
  const int64_t since = *s.running_since;
  const int64_t end = std::max(since, t);
  if (since < t) {
    QM_TRY(c.execute(
        "UPDATE work_intervals SET ended_at = ?3 WHERE session_id = ?1 AND started_at = ?2 AND "
        "ended_at IS NULL",
        {s.id, since, end}));
  } else {
    // An empty interval (or one the clock went back on) would only add nothing: it goes.
    QM_TRY(c.execute(
        "DELETE FROM work_intervals WHERE session_id = ?1 AND started_at = ?2 AND ended_at IS "
        "NULL",
        {s.id, since}));
  }
  QM_TRY(c.execute(
      "UPDATE work_sessions SET duration_ms = duration_ms + ?2, heartbeat_at = ?3 WHERE id = ?1",
      {s.id, end - since, end}));
  return end;
}

CoreStatus stop_work_session(Connection& c, const WorkSession& s, int64_t t,
                             std::string_view reason) {
  QM_TRY_ASSIGN(int64_t e, close_work_interval(c, s, t));
  // A paused session can end long after its last interval: paused at 1600 and stopped at 5000, it
  // gets ended_at 5000 while its duration stays as it was.
  const int64_t ended = std::max({s.started_at, t, e});
  QM_TRY(c.execute(
      "UPDATE work_sessions SET state = 'stopped', ended_at = ?2, stop_reason = ?3 WHERE id = ?1",
      {s.id, ended, std::string(reason)}));
  return {};
}

namespace {

CoreStatus start_work_interval(Connection& c, const WorkSession& s, int64_t t) {
  QM_TRY_ASSIGN(int64_t floor, last_interval_end(c, s));
  // Resuming at 1500 after an interval that ended at 1600 starts the new one at 1600, so the two
  // cannot overlap.
  const int64_t start = std::max(t, floor);
  QM_TRY(c.execute("INSERT INTO work_intervals(session_id, started_at) VALUES (?1, ?2)",
                   {s.id, start}));
  QM_TRY(c.execute("UPDATE work_sessions SET state = 'running', heartbeat_at = ?2 WHERE id = ?1",
                   {s.id, start}));
  return {};
}

CoreStatus new_work_session(Connection& c, const std::string& device, WorkMode mode, int64_t t) {
  // Never before the latest interval of this device, so a clock that went back cannot make
  // sessions overlap.
  QM_TRY_ASSIGN(std::optional<int64_t> floor,
                query_opt_i64(c,
                              "SELECT MAX(COALESCE(i.ended_at, i.started_at)) FROM work_intervals "
                              "i JOIN work_sessions s ON s.id = i.session_id WHERE s.device_id = "
                              "?1",
                              {device}));
  const int64_t start = floor ? std::max(t, *floor) : t;
  const std::string id = store::new_id();
  // The session, its first heartbeat and its first interval all get the same start, which leaves
  // no gap between them.
  QM_TRY(
      c.execute("INSERT INTO work_sessions(id, mode, state, started_at, duration_ms, heartbeat_at, "
                "device_id) VALUES (?1, ?2, 'running', ?3, 0, ?3, ?4)",
                {id, store::code_param(mode), start, device}));
  QM_TRY(
      c.execute("INSERT INTO work_intervals(session_id, started_at) VALUES (?1, ?2)", {id, start}));
  return {};
}

// One write transaction that records no change: the open session of this device is read and
// acted on under the writer lock, then the status is read after the commit.
template <class F>
CoreResult<WorkStatus> work_operation(store::Store& store, F&& act) {
  // Reading and acting in one transaction keeps another writer from changing the session in
  // between. An action that returns without writing is a valid outcome, not an error.
  QM_TRY(store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY_ASSIGN(std::optional<WorkSession> open, read_open_work_session(tx.conn, tx.device_id));
    return act(tx.conn, tx.device_id, open);
  }));
  return read_work_status(store);
}

}  // namespace

CoreResult<WorkStatus> start_work(store::Store& store, WorkMode mode, int64_t t) {
  return work_operation(store,
                        [&](Connection& c, const std::string& device,
                            const std::optional<WorkSession>& open) -> CoreStatus {
                          if (!open) return new_work_session(c, device, mode, t);
                          if (open->mode != mode) {
                            QM_TRY_ASSIGN(int64_t floor, last_interval_end(c, *open));
                            // Both sessions get `at`, not t. If the clock went back, closing
                            // deletes the open interval, and new_work_session could then no longer
                            // see its start: begun at 1000 and switched at 900, the old session
                            // would end at 1000 and the new one begin at 900.
                            const int64_t at = std::max(t, floor);
                            QM_TRY(stop_work_session(c, *open, at, "switched"));
                            return new_work_session(c, device, mode, at);
                          }
                          if (open->state == WorkState::Paused)
                            return start_work_interval(c, *open, t);
                          // Already running in the requested mode: starting again neither splits
                          // the interval nor resets the session.
                          return {};
                        });
}

CoreResult<WorkStatus> pause_work(store::Store& store, int64_t t) {
  return work_operation(
      store,
      [&](Connection& c, const std::string&, const std::optional<WorkSession>& open) -> CoreStatus {
        if (!open || open->state != WorkState::Running) return {};
        // Closed before the state changes, so a paused session has no open interval and reads back
        // without running_since.
        QM_TRY(close_work_interval(c, *open, t));
        QM_TRY(c.execute("UPDATE work_sessions SET state = 'paused' WHERE id = ?1", {open->id}));
        return {};
      });
}

CoreResult<WorkStatus> resume_work(store::Store& store, int64_t t) {
  return work_operation(
      store,
      [&](Connection& c, const std::string&, const std::optional<WorkSession>& open) -> CoreStatus {
        // Unlike start_work, this does nothing when no session is open, and it keeps the mode of
        // the paused one.
        if (!open || open->state != WorkState::Paused) return {};
        return start_work_interval(c, *open, t);
      });
}

CoreResult<WorkStatus> stop_work(store::Store& store, int64_t t) {
  return work_operation(
      store,
      [&](Connection& c, const std::string&, const std::optional<WorkSession>& open) -> CoreStatus {
        if (!open) return {};
        // Takes a running or a paused session alike; for a paused one there is no interval to
        // close and only the session row changes.
        return stop_work_session(c, *open, t, "stopped");
      });
}

}  // namespace qm::services
