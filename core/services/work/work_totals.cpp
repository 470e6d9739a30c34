/*
 * Adds up tracked work time per day range, split into deep and shallow, and writes sessions,
 * status and totals as JSON. Totals are made in two steps: one query under a read lock collects
 * the intervals that touch the whole span, then a loop without the lock cuts them to each range.
 * The three writers only format values handed to them and read nothing from the store.
 */
#include <algorithm>
#include <string>

#include "services/work/work.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// One interval with its end already settled by kIntervalEnd, so none is open here. It may still
// reach outside the requested span, since the query filters rows but does not clip them.
struct Stretch {
  WorkMode mode;
  int64_t start;
  int64_t end;
};

// Strictly rising bounds give ranges of positive length that never overlap, so no moment of a
// stretch lands in two days. 2 to 401 bounds make 1 to 400 ranges.
bool bounds_valid(const std::vector<int64_t>& bounds) {
  if (bounds.size() < 2 || bounds.size() > 401) return false;
  for (size_t i = 1; i < bounds.size(); ++i) {
    if (bounds[i] <= bounds[i - 1]) return false;
  }
  return true;
}

// Where an interval stops counting. Only this device's heartbeat and recovery close its own open
// interval; one left open by another device (a backup restored from another computer, say)
// would otherwise count up to now for ever, so it ends where recovery would end it: at its last
// heartbeat, never before its start nor after now. Stored rows are not touched.
constexpr const char* kIntervalEnd =
    "CASE WHEN i.ended_at IS NOT NULL THEN i.ended_at "
    "WHEN s.device_id = ?4 THEN MAX(?3, i.started_at) "
    "WHEN s.heartbeat_at IS NULL THEN i.started_at "
    "ELSE MIN(MAX(i.started_at, s.heartbeat_at), MAX(i.started_at, ?3)) END";

}  // namespace

CoreResult<std::vector<DayTotal>> work_day_totals(store::Store& store,
                                                  const std::vector<int64_t>& bounds) {
  const int64_t now = store::store_now(store);
  if (!bounds_valid(bounds)) return fail(CoreError::invalid(kWorkBoundsMessage));
  // Safe only after the check above: front() and back() need a non-empty vector.
  const int64_t first = bounds.front();
  const int64_t last = bounds.back();

  std::vector<Stretch> stretches;
  {
    store::ReadLock lock(store);
    QM_TRY_ASSIGN(
        store::Statement st,
        lock.conn().prepare(
            "SELECT mode, started_at, e FROM (SELECT s.mode, i.started_at, " +
            std::string(kIntervalEnd) +
            " AS e FROM work_intervals i JOIN work_sessions s ON s.id = i.session_id WHERE "
            "i.started_at < ?2) WHERE e > ?1"));
    // The order follows ?1 to ?4; kIntervalEnd relies on ?3 being now and ?4 this device's id.
    QM_TRY(st.bind_all({first, last, now, store.shared->device_id}));
    QM_TRY_ASSIGN(stretches,
                  store::collect_rows(st, [](const store::Statement& row) -> CoreResult<Stretch> {
                    Stretch s{};
                    QM_TRY_ASSIGN(s.mode, store::read_enum<WorkMode>(row, 0));
                    QM_TRY_ASSIGN(s.start, row.i64(1));
                    QM_TRY_ASSIGN(s.end, row.i64(2));
                    return s;
                  }));
  }

  std::vector<DayTotal> days;
  days.reserve(bounds.size() - 1);
  for (size_t j = 0; j + 1 < bounds.size(); ++j) {
    DayTotal day{bounds[j], bounds[j + 1], 0, 0};
    for (const Stretch& s : stretches) {
      // With bounds 0, 100, 200, a stretch from 80 to 150 gives 100 - 80 = 20 to the first day and
      // 150 - 100 = 50 to the second. One that misses the day gives zero or less and is skipped.
      const int64_t overlap = std::min(s.end, day.to) - std::max(s.start, day.from);
      if (overlap <= 0) continue;
      (s.mode == WorkMode::Deep ? day.deep_ms : day.shallow_ms) += overlap;
    }
    days.push_back(day);
  }
  return days;
}

void write_work_session(json::Writer& w, const WorkSession& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("mode", store::code_of(s.mode));
  w.field("state", store::code_of(s.state));
  w.field("started_at", s.started_at);
  w.field_opt("ended_at", s.ended_at);
  w.field("duration_ms", s.duration_ms);
  w.field_opt("running_since", s.running_since);
  w.field_opt("stop_reason", s.stop_reason);
  w.end_object();
}

// Both keys are written unconditionally, and both sessions share one object layout.
void write_work_status(json::Writer& w, const WorkStatus& s) {
  w.begin_object();
  w.key("current");
  w.opt_value(s.current, write_work_session);
  w.key("last");
  w.opt_value(s.last, write_work_session);
  w.end_object();
}

void write_day_totals(json::Writer& w, const std::vector<DayTotal>& days) {
  w.begin_array();
  for (const DayTotal& d : days) {
    w.begin_object();
    w.field("from", d.from);
    w.field("to", d.to);
    w.field("deep_ms", d.deep_ms);
    w.field("shallow_ms", d.shallow_ms);
    w.end_object();
  }
  w.end_array();
}

}  // namespace qm::services
