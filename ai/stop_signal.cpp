/*
 * Passes one stop reason from a StopSender to a StopReceiver through a shared StopCell guarded by
 * its mutex, waking the receiver by condition variable and optional callback.
 */
#include "ai/stop_signal.h"

namespace qm::ai {

StopSender::~StopSender() {
  std::lock_guard lock(cell_->mutex);
  cell_->sender_dropped = true;
  // If a reason is held, signal() already had its turn to call the waker.
  if (!cell_->reason && cell_->waker) cell_->waker();
  cell_->changed.notify_all();
}

void StopSender::signal(std::string_view reason) {
  std::lock_guard lock(cell_->mutex);
  if (cell_->reason) return;
  cell_->reason = std::string(reason);
  ++cell_->version;
  // The waker runs with the mutex held, so it must not call back into this cell: std::mutex is not
  // recursive.
  if (cell_->waker) cell_->waker();
  cell_->changed.notify_all();
}

namespace {
// The caller must hold the mutex. A given reason wins over "cancelled".
std::optional<std::string> held(const StopCell& c) {
  if (c.reason) return c.reason;
  if (c.sender_dropped) return std::string("cancelled");
  return std::nullopt;
}
}  // namespace

std::optional<std::string> StopReceiver::current() const {
  std::lock_guard lock(cell_->mutex);
  return held(*cell_);
}

std::optional<std::string> StopReceiver::wait_until(
    std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(cell_->mutex);
  // The predicate covers spurious wakeups and a reason that arrived before the wait.
  cell_->changed.wait_until(lock, until, [this] { return held(*cell_).has_value(); });
  return held(*cell_);
}

void StopReceiver::set_waker(std::function<void()> waker) const {
  std::lock_guard lock(cell_->mutex);
  // A reason already held does not trigger the new waker, so check current() after setting it.
  cell_->waker = std::move(waker);
}

StopSignal make_stop_signal() {
  auto cell = std::make_shared<StopCell>();
  return {std::make_shared<StopSender>(cell), StopReceiver(cell)};
}

}  // namespace qm::ai
