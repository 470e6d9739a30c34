#pragma once
// A vault on a temporary folder with the application state registered on a headless shell, so
// that both the services and the commands can be driven; and small readers of raw rows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatch.h"
#include "commands/headless_shell.h"
#include "commands/invocation.h"
#include "json/json.h"
#include "services/contexts/context_service.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class InboxTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-inbox-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    auto opened = store::open_store(dir / "vault", "device-test");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    state = std::make_shared<app::AppState>();
    state->store = std::make_shared<store::Store>(std::move(opened).value());
    app = std::make_unique<app::AppHandle>(shell, 2);
    app->register_app_state(state);
  }

  void TearDown() override {
    app.reset();
    state.reset();
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
  }

  store::Store& vault() { return *state->store; }

  // Runs a command through the dispatcher and waits for its one answer.
  app::Reply call(const std::string& name, const std::string& body = "{}", bool raw = false) {
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto future = promise->get_future();
    app::Invocation inv{name, raw, body, "main"};
    bool started =
        app::dispatch_command(*app, inv, [promise](app::Reply r) { promise->set_value(r); });
    if (!started) return {app::ReplyKind::Text, app::not_found_text(name)};
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply from " << name;
      return {app::ReplyKind::Text, "<no reply>"};
    }
    return future.get();
  }

  // The value of a successful command.
  json::Value value_of(const std::string& name, const std::string& body = "{}") {
    app::Reply r = call(name, body);
    EXPECT_EQ(r.kind, app::ReplyKind::Value) << name << ": " << r.body;
    auto v = json::parse_strict(r.kind == app::ReplyKind::Value ? r.body : "null");
    return v.ok() ? v.value() : json::Value();
  }

  // "code: message" of a failed command.
  std::string error_of(const std::string& name, const std::string& body) {
    app::Reply r = call(name, body);
    if (r.kind != app::ReplyKind::Error) return "<not an error: " + r.body + ">";
    auto v = json::parse_strict(r.body);
    if (!v.ok()) return "<bad error body>";
    return v.value()["code"].get<std::string>() + ": " + v.value()["message"].get<std::string>();
  }

  std::string new_context(const std::string& title = "Work") {
    services::NewContext n;
    n.title = title;
    auto c = services::create_context(vault(), n);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c->id : std::string();
  }

  int64_t scalar(const std::string& sql, const store::Params& params = {}) {
    store::ReadLock lock(vault());
    auto r = store::query_i64(lock.conn(), sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
    return r.ok() ? r.value() : -1;
  }

  std::optional<std::string> text(const std::string& sql, const store::Params& params = {}) {
    store::ReadLock lock(vault());
    auto r = store::query_opt_text(lock.conn(), sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
    return r.ok() ? r.value() : std::nullopt;
  }

  double position_of(const std::string& id) {
    store::ReadLock lock(vault());
    auto r = store::query_row(lock.conn(), "SELECT position FROM captures WHERE id = ?1", {id},
                              [](const store::Statement& st) { return st.f64(0); });
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : -1e9;
  }

  // A capture row written directly, so that a test can lay out positions and states exactly.
  void put_row(const std::string& id, double position,
               const std::optional<std::string>& parent = std::nullopt,
               const std::string& triage = "inbox", bool deleted = false, bool done = false) {
    auto st = store::write_tx(vault(), [&](store::Tx& tx) -> CoreStatus {
      QM_TRY(store::execute_sql(
          tx.conn,
          "INSERT INTO captures (id, raw_text, created_at, updated_at, position, parent_id, "
          "triage_state, deleted_at, done_at) VALUES (?1, ?1, 1, 1, ?2, ?3, ?4, ?5, ?6)",
          {id, position, store::sql_opt(parent), triage,
           deleted ? store::SqlValue(int64_t{5}) : store::sql_null(),
           done ? store::SqlValue(int64_t{7}) : store::sql_null()}));
      return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().message();
  }

  int64_t change_count() { return scalar("SELECT COUNT(*) FROM change_log"); }

  std::filesystem::path dir;
  app::HeadlessShell shell;
  std::shared_ptr<app::AppState> state;
  std::unique_ptr<app::AppHandle> app;
};

}  // namespace qm::test
