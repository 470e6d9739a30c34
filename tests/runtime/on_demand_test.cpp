// What the start-up leaves for later: libvips and libcurl are opened by the first thumbnail and
// the first HTTP exchange, not by the start; the worker pool starts its threads as tasks come.
// A program of its own, so that nothing else in the process has loaded either library.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "ai/http_client.h"
#include "curl_loader.h"
#include "runtime/app_handle.h"
#include "runtime/headless_shell.h"
#include "runtime/setup.h"
#include "services/attachments/thumbnail.h"
#include "support/fake_http_server.h"
#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool mapped(std::string_view library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

size_t thread_count() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// The count once it has come down to `want`, or after a second. A joined thread has ended, but
// the kernel lists it in /proc/self/task a moment longer: join returns when the thread wakes it
// on its way out, before the thread is removed from its process's list.
size_t thread_count_settled(size_t want) {
  size_t n = thread_count();
  for (int i = 0; i < 1000 && n > want; ++i) {
    std::this_thread::sleep_for(1ms);
    n = thread_count();
  }
  return n;
}

// A red 2 × 2 PNG.
constexpr char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00"
    "\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
    "\xc0\x00\x44\x0c\x10\x0a\x00\x1f\xee\x03\xfd\x8b\x5f\x14\xd4\x00\x00\x00\x00\x49\x45\x4e\x44"
    "\xae\x42\x60\x82";

// First: the start-up below leaves threads of its own running.
TEST(OnDemand, WorkerPoolStartsThreadsAsTasksNeedThem) {
  const size_t before = thread_count();
  WorkerPool pool(8);
  EXPECT_EQ(thread_count(), before) << "threads before any task";

  // Three tasks that can only finish together need three threads.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  for (int i = 0; i < 3; ++i) {
    pool.post([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return started == 3; });
    });
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == 3; })) << "the pool did not grow";
  }
  EXPECT_EQ(thread_count(), before + 3);
  pool.join();
  EXPECT_EQ(thread_count_settled(before), before);
}

// One test, in order: each step relies on what the one before left loaded.
TEST(OnDemand, StartUpLeavesLibvipsAndLibcurlForTheirFirstUse) {
  test::TempDir dir;
  HeadlessShell shell;
  AppHandle app(shell, 2);
  {
    test::ScopedEnv data("QM_DATA_DIR", dir.path().string());
    auto r = setup_app(app, LaunchState{});
    ASSERT_TRUE(r.ok()) << r.error();
  }
  EXPECT_FALSE(mapped("libvips")) << "the start opened libvips";
  EXPECT_FALSE(mapped("libcurl")) << "the start opened libcurl";
  EXPECT_FALSE(curl::loaded());

  // Through the loader: a request with a body (pointer and size options), headers (a list),
  // callbacks, and the status read back.
  test::FakeHttpServer server(
      [](const test::FakeRequest& req) { return test::FakeResponse::json(201, req.body); });
  ai::HttpRequest req;
  req.method = "POST";
  req.url = server.base() + "/echo";
  req.headers = {"Content-Type: application/json"};
  req.body = R"({"n":1})";
  req.reach = ai::AiReach::ThisComputer;
  auto x = ai::HttpExchange::start(req);
  ASSERT_TRUE(x.ok());
  std::string body;
  const auto until = ai::Clock::now() + 10s;
  ai::BodyRead read = ai::BodyRead::Waiting;
  while (read == ai::BodyRead::Waiting && ai::Clock::now() < until) {
    read = ai::read_limited_body(*x.value(), 1 << 20, until, body);
  }
  ASSERT_EQ(read, ai::BodyRead::Done) << x.value()->failure_text();
  EXPECT_EQ(x.value()->status(), 201);
  EXPECT_EQ(body, R"({"n":1})");
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].header("content-type"), "application/json");
  EXPECT_TRUE(curl::loaded());
  EXPECT_FALSE(mapped("libvips"));

  // (libvips itself needs libcurl: it goes second.)
  auto t = services::make_thumbnail(std::string_view(kPng, sizeof kPng - 1));
  ASSERT_TRUE(t) << "the thumbnail module did not load or did not decode";
  EXPECT_EQ(t->width, 2u);
  EXPECT_EQ(t->thumb_h, 2u);
  EXPECT_EQ(t->jpeg.substr(0, 2), "\xff\xd8");
  EXPECT_TRUE(mapped("libvips"));

  close_app_store(app);
}

}  // namespace
}  // namespace qm::app
