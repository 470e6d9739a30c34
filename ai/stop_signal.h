#pragma once
// A request's stop cell: empty, or the first reason code it was given. The sending side lives in
// the gateway's registry, the receiving side in the request task, which can wait on it together
// with its other sources (a waker is called as soon as a reason arrives).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm::ai {

struct StopCell {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> reason;
  uint64_t version = 0;
  bool sender_dropped = false;
  std::function<void()> waker;
};

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopCell> cell) : cell_(std::move(cell)) {}
  ~StopSender();
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  // The first reason given is the one the task sees; later ones change nothing.
  void signal(std::string_view reason);

 private:
  std::shared_ptr<StopCell> cell_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopCell> cell) : cell_(std::move(cell)) {}
  // The held reason, without waiting; "cancelled" once the sender is gone without one.
  std::optional<std::string> current() const;
  // Waits until a reason arrives or `until` passes.
  std::optional<std::string> wait_until(std::chrono::steady_clock::time_point until) const;
  // Called (under the cell's lock) when a reason arrives; an empty function removes it.
  void set_waker(std::function<void()> waker) const;

 private:
  std::shared_ptr<StopCell> cell_;
};

struct StopSignal {
  std::shared_ptr<StopSender> sender;
  StopReceiver receiver;
};
StopSignal make_stop_signal();

inline void signal_request_stop(StopSender& sender, std::string_view reason) {
  sender.signal(reason);
}

}  // namespace qm::ai
