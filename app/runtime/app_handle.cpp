#include "runtime/app_handle.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <thread>

namespace qm::app {

struct WorkerPool::Impl {
  explicit Impl(std::size_t n) : pool(n) {}
  asio::thread_pool pool;
  std::atomic<bool> joining{false};
  std::once_flag joined;
};

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

WorkerPool::~WorkerPool() {
  join();
}

void WorkerPool::post(std::function<void()> task) {
  if (impl_->joining.load()) return;
  asio::post(impl_->pool, std::move(task));
}

void WorkerPool::join() {
  impl_->joining.store(true);
  std::call_once(impl_->joined, [this] { impl_->pool.join(); });
}

namespace {

std::size_t default_workers() {
  // Commands may block on the vault's locks or wait for other threads, so keep a few even on a
  // small machine.
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw, 4, 16);
}

}  // namespace

AppHandle::AppHandle(Shell& shell, std::size_t workers)
    : shell_(shell), pool_(std::make_unique<WorkerPool>(workers ? workers : default_workers())) {}

AppHandle::~AppHandle() {
  pool_->join();
}

ShellStatus emit_app_event(AppHandle& app, std::string_view event, std::string_view payload_json) {
  return app.shell().emit_event(event, payload_json);
}

void show_main_window(AppHandle& app) {
  auto state = app.app_state();
  if (state && state->quitting.load()) return;
  app.shell().present_window("main");
}

}  // namespace qm::app
