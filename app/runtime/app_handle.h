#pragma once
// The running application as commands and handlers see it: the shell, the state registry (one
// value per type, AppState among them) and the worker pool on which every command runs.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "runtime/app_state.h"
#include "runtime/shell.h"

namespace qm::app {

// Worker threads, started as posted tasks need them, up to a limit. Tasks posted after `join`
// has begun are dropped.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // waits for the posted tasks
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  // Waits for every posted task to finish and stops the threads.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class AppHandle {
 public:
  // `workers` 0 picks a count from the machine's cores.
  explicit AppHandle(Shell& shell, std::size_t workers = 0);
  ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  Shell& shell() { return shell_; }
  WorkerPool& pool() { return *pool_; }

  // The registered AppState, or null before set-up has registered it. The value lives as long
  // as the handle.
  std::shared_ptr<AppState> app_state() const { return get<AppState>(); }
  void register_app_state(std::shared_ptr<AppState> state) { manage(std::move(state)); }

  // The registry for other state objects (the AI gateway, the socket service, knowledge):
  // one value per type; registering a type again replaces its value.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(registry_mutex_);
    registry_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(registry_mutex_);
    auto it = registry_.find(std::type_index(typeid(T)));
    if (it == registry_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  Shell& shell_;
  mutable std::mutex registry_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> registry_;
  std::unique_ptr<WorkerPool> pool_;
};

// Delivers an event to every window.
ShellStatus emit_app_event(AppHandle& app, std::string_view event, std::string_view payload_json);

// Brings the main window forward (un-minimised, shown, focused) unless the program is quitting.
void show_main_window(AppHandle& app);

}  // namespace qm::app
