#pragma once
// The work timer: deep and shallow work sessions made of running intervals, the heartbeat that
// stamps a running session, the recovery of a session left running by an unclean end, and the
// daily totals cut from the intervals when they are read.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services {

using store::WorkMode;
using store::WorkState;

struct WorkSession {
  std::string id;
  WorkMode mode = WorkMode::Deep;
  WorkState state = WorkState::Running;
  int64_t started_at = 0;
  std::optional<int64_t> ended_at;
  int64_t duration_ms = 0;
  std::optional<std::string> stop_reason;
  // The start of the open interval; none unless the session is running.
  std::optional<int64_t> running_since;
};

struct WorkStatus {
  std::optional<WorkSession> current;  // the open session of this device
  std::optional<WorkSession> last;     // the latest stopped session of this device
};

struct DayTotal {
  int64_t from = 0;
  int64_t to = 0;
  int64_t deep_ms = 0;
  int64_t shallow_ms = 0;
};

inline constexpr const char* kWorkBoundsMessage =
    "the bounds of the days must be increasing, at least two and at most 401";

// Reads.
CoreResult<std::optional<WorkSession>> read_open_work_session(store::Connection& c,
                                                              const std::string& device_id);
CoreResult<WorkStatus> read_work_status(store::Store& store);

// Operations; `t` is taken by the caller before any lock is waited for.
CoreResult<WorkStatus> start_work(store::Store& store, WorkMode mode, int64_t t);
CoreResult<WorkStatus> pause_work(store::Store& store, int64_t t);
CoreResult<WorkStatus> resume_work(store::Store& store, int64_t t);
CoreResult<WorkStatus> stop_work(store::Store& store, int64_t t);

// Stops this device's session that was left running, at its last heartbeat; answers the
// stopped session as read again, or none when nothing was running.
CoreResult<std::optional<WorkSession>> recover_work_session(store::Store& store);

// One stamp of the running session of this device at `t`; failures are dropped, since the next
// pass tries again and a missed stamp only makes a later recovery end the session earlier.
void stamp_work_heartbeat(store::Store& store, int64_t t);

// The thread that stamps the running session every `interval` (the first stamp one interval
// after it starts). Destroying it stops and joins the thread.
class WorkHeartbeat {
 public:
  using Clock = std::function<int64_t()>;
  static constexpr std::chrono::milliseconds kInterval{30000};

  // `clock` defaults to the store's clock.
  WorkHeartbeat(std::shared_ptr<store::Store> store, std::chrono::milliseconds interval = kInterval,
                Clock clock = {});
  ~WorkHeartbeat();
  WorkHeartbeat(const WorkHeartbeat&) = delete;
  WorkHeartbeat& operator=(const WorkHeartbeat&) = delete;

 private:
  void run();

  std::shared_ptr<store::Store> store_;
  std::chrono::milliseconds interval_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The deep and shallow time of each day [bounds[j], bounds[j + 1]), every device counted.
CoreResult<std::vector<DayTotal>> work_day_totals(store::Store& store,
                                                  const std::vector<int64_t>& bounds);

void write_work_session(json::Writer& w, const WorkSession& s);
void write_work_status(json::Writer& w, const WorkStatus& s);
void write_day_totals(json::Writer& w, const std::vector<DayTotal>& days);

}  // namespace qm::services
