/*
 * Runs commands through the real dispatcher and turns its asynchronous replies into plain return
 * values. call hands the dispatcher a reply path backed by a promise and blocks on the matching
 * future; value_of and error_of parse what comes back.
 */
#include "support/app_test.h"

#include "commands/dispatch.h"

namespace qm::test {

app::ReplyPath ReplyCatcher::path() {
  // The reply path holds its own reference to the promise, so a reply that arrives after wait has
  // timed out still has somewhere to go.
  auto p = promise;
  return [p](app::Reply r) { p->set_value(std::move(r)); };
}

app::Reply ReplyCatcher::wait(std::chrono::seconds timeout) {
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "no reply within " << timeout.count() << " s";
    return {app::ReplyKind::Text, "<no reply>"};
  }
  return future.get();
}

void AppTest::SetUp() {
  VaultTest::SetUp();
  // A fatal failure in the base SetUp returns only from that function, so it must be checked
  // before its store is used.
  if (HasFatalFailure()) return;
  state_ = std::make_shared<app::AppState>();
  state_->store = store_;
  state_->device_path = dir_.path() / "config" / "device.json";
  app_.register_app_state(state_);
}

app::Reply AppTest::call(const std::string& cmd, const std::string& body, bool raw,
                         const std::string& window) {
  ReplyCatcher catcher;
  if (!app::dispatch_command(app_, {cmd, raw, body, window}, catcher.path())) {
    // A refused command sends no reply, so waiting would only run into the timeout.
    return {app::ReplyKind::Text, app::not_found_text(cmd)};
  }
  return catcher.wait();
}

json::Value AppTest::value_of(const std::string& cmd, const std::string& body) {
  app::Reply r = call(cmd, body);
  EXPECT_EQ(r.kind, app::ReplyKind::Value) << cmd << ": " << r.body;
  auto v = json::parse_strict(r.kind == app::ReplyKind::Value ? r.body : "null");
  EXPECT_TRUE(v.ok()) << r.body;
  return v.ok() ? v.value() : json::Value();
}

std::string AppTest::error_of(const std::string& cmd, const std::string& body) {
  app::Reply r = call(cmd, body);
  if (r.kind != app::ReplyKind::Error) return "<not an error: " + r.body + ">";
  auto v = json::parse_strict(r.body);
  if (!v.ok()) return "<bad error body>";
  return v.value()["code"].get<std::string>() + ": " + v.value()["message"].get<std::string>();
}

}  // namespace qm::test
