#pragma once
// The vault of VaultTest with AppState registered on a headless shell, as set-up leaves it, so
// that commands run through the real dispatcher with the JSON a page sends.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands/invocation.h"
#include "json/json.h"
#include "runtime/app_handle.h"
#include "runtime/app_state.h"
#include "runtime/headless_shell.h"
#include "support/vault_test.h"

namespace qm::test {

// A reply path whose one answer can be awaited.
struct ReplyCatcher {
  std::shared_ptr<std::promise<app::Reply>> promise = std::make_shared<std::promise<app::Reply>>();
  std::future<app::Reply> future = promise->get_future();

  app::ReplyPath path();
  // The answer, or a failure after `timeout`.
  app::Reply wait(std::chrono::seconds timeout = std::chrono::seconds(20));
};

class AppTest : public VaultTest {
 public:
  // The vault is opened, AppState registered; device.json goes to the folder's config/.
  void SetUp() override;

  // Runs a command of the real table and waits for its one answer; an unknown name answers the
  // bridge's "not found" text.
  app::Reply call(const std::string& cmd, const std::string& body = "{}", bool raw = false,
                  const std::string& window = "main");
  // The parsed value of a call that must succeed.
  json::Value value_of(const std::string& cmd, const std::string& body = "{}");
  // "code: message" of a call that must fail with a CommandError.
  std::string error_of(const std::string& cmd, const std::string& body);

  app::HeadlessShell shell_;
  app::AppHandle app_{shell_, 4};
  std::shared_ptr<app::AppState> state_;
};

}  // namespace qm::test
