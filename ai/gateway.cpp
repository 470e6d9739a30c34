/*
 * Runs at most one background request per conversion and keeps the rest of the program able to
 * stop, restart or wait for it. A start passes its checks, enters the conversion in the registry
 * and hands a task to the spawner; the task leaves through finish_or_restart, which either removes
 * the entry or sends it round again. One mutex guards the registry, the closing flag and the list
 * of conversions still to be marked, while store writes and permission checks run with it
 * released. Stored-data changes come back through a subscription that signals requests no longer
 * allowed.
 */
#include "ai/gateway.h"

#include <cstdio>
#include <thread>

#include "store/changes.h"
#include "store/tx.h"

namespace qm::ai {

void run_ai_request(std::shared_ptr<Gateway> gateway, std::string id, Destination destination,
                    std::shared_ptr<const Provider> provider, StopReceiver stop);

namespace {

// The entities whose changes could forbid a running conversion.
bool may_forbid(const store::ChangeBatch& batch) {
  // An overflowed batch counts as relevant whatever events it lists, so a re-check is not skipped
  // on an incomplete list.
  if (batch.overflow) return true;
  for (const store::ChangeEvent& e : batch.events) {
    switch (e.entity) {
      case store::ChangeEntity::Context:
      case store::ChangeEntity::Entry:
      case store::ChangeEntity::Ref:
      case store::ChangeEntity::Exploration:
      case store::ChangeEntity::ExplorationNote:
      case store::ChangeEntity::AiPolicy:
      case store::ChangeEntity::AiGrant:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Takes its argument by value and edits that copy, so a reason such as "policy_off" becomes
// "policy off" while the caller's string keeps its underscores.
std::string unavailable_text(std::string reason) {
  for (char& c : reason) {
    if (c == '_') c = ' ';
  }
  return reason;
}

}  // namespace

CodedError GatewayStartError::coded() const {
  switch (kind) {
    case Kind::Core:
      return ai::coded(core);
    case Kind::SavedKey:
      return saved_key.coded();
    case Kind::Address:
      return {ai_error_kind_name(address.kind), address.message};
    case Kind::ProviderUnsupported:
      return provider_unsupported(provider);
    case Kind::Closing:
      return {"ai_closing", "the app is closing"};
  }
  // Reached only if kind holds a value outside the enumeration; the switch itself returns for each
  // named kind.
  return {"ai_closing", "the app is closing"};
}

Gateway::Gateway(store::Store store, GatewayOptions options)
    : store_(std::move(store)), options_(std::move(options)) {
  // A caller that supplies its own spawner keeps it. The default thread is detached, so nothing
  // joins it; close and wait_idle learn of a task's end from the registry instead.
  if (!options_.spawn) {
    options_.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }
}

// Checks run from cheap to costly and the first failure is returned. Success means a task was
// spawned or an existing one was told to run again, not that the provider has answered.
Result<void, GatewayStartError> Gateway::start_conversion_request(const std::string& id,
                                                                  const Destination& d) {
  auto refuse = [](GatewayStartError::Kind k) {
    GatewayStartError e;
    e.kind = k;
    return e;
  };
  {
    std::lock_guard lock(registry_mutex_);
    if (closing_) return make_err(refuse(GatewayStartError::Kind::Closing));
  }
  settle_unstarted();
  auto provider = find_provider(options_.providers, d.provider);
  if (!provider.ok()) {
    GatewayStartError e = refuse(GatewayStartError::Kind::ProviderUnsupported);
    e.provider = d.provider;
    return make_err(std::move(e));
  }
  if (auto bad = provider.value()->check_address(d)) {
    GatewayStartError e = refuse(GatewayStartError::Kind::Address);
    e.address = std::move(*bad);
    return make_err(std::move(e));
  }
  {
    // The key is only proven loadable here; the task loads it again for each attempt.
    auto key = saved_key_loader(options_.keys, provider.value()->needs_key(), d);
    if (!key.ok()) {
      GatewayStartError e = refuse(GatewayStartError::Kind::SavedKey);
      e.saved_key = std::move(key).error();
      return make_err(std::move(e));
    }
  }
  auto may = options_.stage->check_may_run(store_, id, d);
  // The check has three outcomes: an error is passed on as it is, a value holding a reason becomes
  // ai_unavailable with readable text, and an empty value lets the start go on.
  if (!may.ok() || may.value()) {
    GatewayStartError e = refuse(GatewayStartError::Kind::Core);
    e.core = may.ok() ? CoreError::ai_unavailable(unavailable_text(*may.value())) : may.error();
    return make_err(std::move(e));
  }
  StopSignal signal = make_stop_signal();
  {
    std::lock_guard lock(registry_mutex_);
    // Asked again because the checks above ran without the lock. An entry added after close had
    // sent its signals would miss "quit" and keep close waiting.
    if (closing_) return make_err(refuse(GatewayStartError::Kind::Closing));
    auto it = running_.find(id);
    if (it != running_.end()) {
      // No second task is spawned. The flag is read when the present task calls finish_or_restart,
      // so several starts during one run lead to a single rerun.
      it->second.restart = true;
      return {};
    }
    // Registered before the task is spawned, so that even a task that ends at once finds its entry
    // to remove.
    running_.emplace(id, RunningRequest{d, signal.sender, false});
  }
  // Needs the gateway to be owned by a shared_ptr already. The task holds this reference, so the
  // gateway outlives a detached thread that is still using it.
  auto self = shared_from_this();
  options_.spawn([self, id, d, p = provider.value(), rx = signal.receiver]() mutable {
    run_ai_request(std::move(self), std::move(id), std::move(d), std::move(p), std::move(rx));
  });
  return {};
}

// Only signals; each entry stays registered until its own task ends, so the running count does not
// drop on return.
void Gateway::stop_connection_requests(const std::string& connection_id, std::string_view reason) {
  std::lock_guard lock(registry_mutex_);
  for (auto& [id, entry] : running_) {
    if (entry.destination.connection_id == connection_id) entry.stop->signal(reason);
  }
}

bool Gateway::stop_conversion(const std::string& id, std::string_view reason) {
  std::lock_guard lock(registry_mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return false;
  it->second.stop->signal(reason);
  return true;
}

bool Gateway::close(std::chrono::nanoseconds wait) {
  std::unique_lock lock(registry_mutex_);
  closing_ = true;
  for (auto& [id, entry] : running_) entry.stop->signal("quit");
  auto deadline = std::chrono::steady_clock::now() + wait;
  // The wait releases the mutex, which lets ending tasks enter finish_or_restart and remove
  // themselves. With a zero wait this is simply a test of whether the registry is empty.
  request_ended_.wait_until(lock, deadline, [this] { return running_.empty(); });
  return running_.empty();
}

size_t Gateway::running_count() {
  std::lock_guard lock(registry_mutex_);
  return running_.size();
}

bool Gateway::wait_idle(const std::string& id, std::chrono::nanoseconds wait) {
  std::unique_lock lock(registry_mutex_);
  // An id that was never registered counts as idle and returns true at once.
  return request_ended_.wait_for(lock, wait, [&] { return running_.count(id) == 0; });
}

std::optional<StopReceiver> Gateway::finish_or_restart(const std::string& id) {
  std::lock_guard lock(registry_mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return std::nullopt;
  // Closing wins over a requested restart: the entry is then erased, so close can finish.
  if (it->second.restart && !closing_) {
    it->second.restart = false;
    // The old signal may already have fired and would end the new run at once. Replacing the
    // sender in the entry also makes later stop requests reach the new run.
    StopSignal fresh = make_stop_signal();
    it->second.stop = fresh.sender;
    return fresh.receiver;
  }
  running_.erase(it);
  request_ended_.notify_all();
  return std::nullopt;
}

void Gateway::recheck_running() {
  // Works on a copy so that the permission checks, which use the store, do not hold up starts,
  // stops and ending tasks. The copied shared_ptr keeps a sender usable even if its entry is
  // erased meanwhile.
  std::vector<std::pair<std::string, RunningRequest>> copy;
  {
    std::lock_guard lock(registry_mutex_);
    for (const auto& [id, entry] : running_) copy.emplace_back(id, entry);
  }
  for (auto& [id, entry] : copy) {
    auto may = options_.stage->check_may_run(store_, id, entry.destination);
    // A check that fails stops the request too: without an answer the conversion is not assumed to
    // be still allowed.
    if (!may.ok()) {
      std::lock_guard lock(registry_mutex_);
      entry.stop->signal("check_failed");
    } else if (may.value()) {
      std::lock_guard lock(registry_mutex_);
      entry.stop->signal(*may.value());
    }
  }
}

void Gateway::mark_not_started(const std::string& id) {
  if (mark_conversion_stopped(*this, id, "not_started").ok()) return;
  std::lock_guard lock(registry_mutex_);
  unstarted_.insert(id);
}

bool Gateway::settle_unstarted() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(registry_mutex_);
    // One that runs now was started again since; it is the request task's to end.
    for (const std::string& id : unstarted_) {
      if (!running_.count(id)) ids.push_back(id);
    }
    // The whole list is emptied, including ids that are running now. With "a" running and "b" not,
    // only "b" is written, and it returns to the list if its write fails.
    unstarted_.clear();
  }
  bool all = true;
  for (const std::string& id : ids) {
    if (mark_conversion_stopped(*this, id, "not_started").ok()) continue;
    all = false;
    std::lock_guard lock(registry_mutex_);
    unstarted_.insert(id);
  }
  return all;
}

CoreStatus mark_conversion_stopped(Gateway& g, const std::string& id, std::string_view reason) {
  return store::write_tx(g.store(), [&](store::Tx& tx) -> CoreStatus {
    return g.stage().stop_running(tx, id, reason);
  });
}

std::shared_ptr<Gateway> build_ai_gateway(store::Store store, GatewayOptions options) {
  // Must come before the gateway exists: no id is given, so a later call could also stop requests
  // of this run. It also reads options.stage, which the move below takes away.
  auto marked = store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    return options.stage->stop_running(tx, std::nullopt, "interrupted");
  });
  if (!marked.ok()) {
    std::fprintf(stderr, "[quillmere] unfinished conversions could not be marked: %s\n",
                 marked.error().message().c_str());
  }
  auto gateway = std::make_shared<Gateway>(store, std::move(options));
  // The subscription holds a weak reference, so it does not keep the gateway alive; once the
  // gateway is gone, the listener does nothing.
  std::weak_ptr<Gateway> weak = gateway;
  store::subscribe_changes(*store.shared, [weak](const store::ChangeBatch& batch) {
    if (!may_forbid(batch)) return;
    if (auto g = weak.lock()) g->recheck_running();
  });
  return gateway;
}

}  // namespace qm::ai
