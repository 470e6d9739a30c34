#include "runtime/app_handle.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::app {

// Threads are started as tasks need them, up to the limit: a program that does nothing yet
// runs none, and one that never has more than two commands in flight runs two.
struct WorkerPool::Impl {
  explicit Impl(std::size_t n) : limit(std::max<std::size_t>(n, 1)) {}
  const std::size_t limit;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
  std::atomic<std::size_t> unfinished{0};  // posted and not yet done
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  std::atomic<bool> joining{false};
  std::once_flag joined;
};

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

WorkerPool::~WorkerPool() {
  join();
}

void WorkerPool::post(std::function<void()> task) {
  Impl& i = *impl_;
  if (i.joining.load()) return;
  const std::size_t unfinished = ++i.unfinished;
  {
    // Every thread may be busy with an earlier task: one more, while under the limit.
    std::lock_guard lock(i.threads_mutex);
    if (unfinished > i.threads.size() && i.threads.size() < i.limit) {
      i.threads.emplace_back([&i] { i.io.run(); });
    }
  }
  asio::post(i.io, [&i, task = std::move(task)] {
    task();
    --i.unfinished;
  });
}

void WorkerPool::join() {
  impl_->joining.store(true);
  std::call_once(impl_->joined, [this] {
    // The threads end once the posted tasks are done.
    impl_->keep.reset();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(impl_->threads_mutex);
      threads.swap(impl_->threads);
    }
    for (std::thread& t : threads) t.join();
  });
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
