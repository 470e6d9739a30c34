#include <algorithm>

#include "services/work/work.h"
#include "services/work/work_rows.h"
#include "store/tx.h"

namespace qm::services {

CoreResult<std::optional<WorkSession>> recover_work_session(store::Store& store) {
  const int64_t now = store::store_now(store);
  std::optional<std::string> stopped_id;
  QM_TRY(store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY_ASSIGN(std::optional<WorkSession> open, read_open_work_session(tx.conn, tx.device_id));
    // A paused session was put down by a proper quit and stays as it is.
    if (!open || open->state != WorkState::Running) return {};
    QM_TRY_ASSIGN(
        std::optional<int64_t> hb,
        query_opt_i64(tx.conn, "SELECT heartbeat_at FROM work_sessions WHERE id = ?1", {open->id}));
    const int64_t base = open->running_since.value_or(open->started_at);
    // The last moment the session was seen running, but never before its running interval
    // began nor after the present.
    const int64_t end = hb ? std::min(std::max(base, *hb), std::max(base, now)) : base;
    QM_TRY(stop_work_session(tx.conn, *open, end, "recovered"));
    stopped_id = open->id;
    return {};
  }));
  if (!stopped_id) return std::optional<WorkSession>();
  store::ReadLock lock(store);
  return read_one_work_session(lock.conn(), "FROM work_sessions s WHERE s.id = ?1", {*stopped_id});
}

void stamp_work_heartbeat(store::Store& store, int64_t t) {
  {
    store::ReadLock lock(store);
    auto open = read_open_work_session(lock.conn(), store.shared->device_id);
    if (!open.ok() || !open.value() || open.value()->state != WorkState::Running) return;
  }
  // The statement's own conditions leave a session alone that was paused or stopped since the
  // read, and MAX keeps the stamp from going back with the clock.
  (void)store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY(tx.conn.execute(
        "UPDATE work_sessions SET heartbeat_at = MAX(COALESCE(heartbeat_at, started_at), ?2) "
        "WHERE device_id = ?1 AND state = 'running'",
        {tx.device_id, t}));
    return {};
  });
}

WorkHeartbeat::WorkHeartbeat(std::shared_ptr<store::Store> store,
                             std::chrono::milliseconds interval, Clock clock)
    : store_(std::move(store)), interval_(interval), clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [s = store_.get()] { return store::store_now(*s); };
  }
  thread_ = std::thread([this] { run(); });
}

WorkHeartbeat::~WorkHeartbeat() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WorkHeartbeat::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    lock.unlock();
    stamp_work_heartbeat(*store_, clock_());
    lock.lock();
  }
}

}  // namespace qm::services
