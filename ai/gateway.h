#pragma once
// The single way out for AI conversion requests: the provider table, the request limits, the
// saved keys, the progress sink, and the registry of running requests (at most one per
// conversion) with their stop signals. It starts the request task of a conversion, carries stop
// requests to it, re-checks running requests whenever stored data changes, and refuses new work
// once the program is closing.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ai/conversion_events.h"
#include "ai/conversion_stage.h"
#include "ai/provider.h"
#include "ai/saved_key.h"
#include "ai/stop_signal.h"
#include "store/store.h"

namespace qm::ai {

struct GatewayLimits {
  std::chrono::nanoseconds idle_limit = std::chrono::seconds(120);
  std::chrono::nanoseconds reply_limit = std::chrono::seconds(900);
  std::chrono::nanoseconds save_interval = std::chrono::seconds(3);
  std::chrono::nanoseconds retry_waits[2] = {std::chrono::seconds(2), std::chrono::seconds(8)};
  std::chrono::nanoseconds max_retry_after = std::chrono::seconds(60);
  uint32_t max_retries = 2;
};

// Why start_conversion_request refused, in the order the checks run.
struct GatewayStartError {
  enum class Kind : uint8_t { Core, SavedKey, Address, ProviderUnsupported, Closing };
  Kind kind = Kind::Core;
  CoreError core;
  SavedKeyError saved_key;
  AiError address;
  std::string provider;

  // The command error the start and resume commands answer with.
  CodedError coded() const;
};

struct RunningRequest {
  Destination destination;
  std::shared_ptr<StopSender> stop;
  // A start that found this entry while its task was ending: the task runs the conversion again
  // instead of leaving it running with nothing behind it.
  bool restart = false;
};

struct GatewayOptions {
  GatewayLimits limits;
  std::vector<std::shared_ptr<const Provider>> providers;
  KeyAccess keys;
  ConversionEvents events;
  std::shared_ptr<ConversionStage> stage;
  // Runs a request task; a detached thread of its own by default.
  std::function<void(std::function<void()>)> spawn;
};

class Gateway : public std::enable_shared_from_this<Gateway> {
 public:
  explicit Gateway(store::Store store, GatewayOptions options);

  const GatewayLimits& limits() const { return options_.limits; }
  const std::vector<std::shared_ptr<const Provider>>& providers() const {
    return options_.providers;
  }
  const KeyAccess& keys() const { return options_.keys; }
  ConversionStage& stage() { return *options_.stage; }
  store::Store& store() { return store_; }
  void emit(const ChunkEvent& e) const {
    if (options_.events) options_.events(e);
  }

  Result<void, GatewayStartError> start_conversion_request(const std::string& id,
                                                           const Destination& d);
  // Signals every running request of the connection.
  void stop_connection_requests(const std::string& connection_id, std::string_view reason);
  // The stop command: true when the conversion had a running request, which was signalled.
  bool stop_conversion(const std::string& id, std::string_view reason);
  // The quit sequence: from now on every start fails with Closing; every running request is
  // told "quit"; waits until none runs or `wait` passed. False when some still run.
  bool close(std::chrono::nanoseconds wait);
  size_t running_count();
  // Waits until the conversion has no running request (tests and the quit sequence).
  bool wait_idle(const std::string& id, std::chrono::nanoseconds wait);

  // The change listener's work: re-checks every running request.
  void recheck_running();

  // A conversion whose request could not be started is marked stopped with "not_started". When
  // that write fails, the conversion is kept and marked again before the next start and before
  // the conversion commands read, so that it is never shown running with nothing behind it.
  void mark_not_started(const std::string& id);
  // Marks the conversions kept by mark_not_started; false while some are still unmarked.
  bool settle_unstarted();

  // The request task's end: removes the entry and wakes the waiters, unless a start came while
  // the task was ending; then the task runs the conversion again with the fresh stop signal it
  // is given, so that a resume is never answered while nothing runs.
  std::optional<StopReceiver> finish_or_restart(const std::string& id);

 private:
  store::Store store_;
  GatewayOptions options_;
  std::mutex registry_mutex_;
  std::map<std::string, RunningRequest> running_;
  std::set<std::string> unstarted_;  // under registry_mutex_
  bool closing_ = false;
  std::condition_variable request_ended_;
};

// Marks the conversions an earlier run left running (a failure is printed and start-up goes on),
// makes the gateway and registers its watcher.
std::shared_ptr<Gateway> build_ai_gateway(store::Store store, GatewayOptions options);

// One write transaction that stops the conversion with the reason.
CoreStatus mark_conversion_stopped(Gateway& g, const std::string& id, std::string_view reason);

}  // namespace qm::ai
