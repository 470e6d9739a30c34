#pragma once
// A vault with a settable clock and short ways to make what the client suites start from: a
// registered client and contexts with their AI switch on or off.
#include <gtest/gtest.h>

#include <string>

#include "services/contexts/context_service.h"
#include "services/mcp/client_registry.h"
#include "support/vault_test.h"

namespace qm::test {

class ClientVaultTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    if (HasFatalFailure()) return;
    store_->shared->clock_override = 1000;
  }
  services::mcp::AiClient add(const std::string& name) {
    auto c = services::mcp::register_ai_client(*store_, name);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? c.value() : services::mcp::AiClient{};
  }
  std::string context(const std::string& title, bool ai_on = true) {
    auto c = services::create_context(
        *store_, services::NewContext{title, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(c.ok());
    exec("INSERT INTO context_ai_policy(context_id, enabled, created_at, updated_at) "
         "VALUES (?1, ?2, 1, 1)",
         {c->id, int64_t{ai_on ? 1 : 0}});
    return c->id;
  }
};

}  // namespace qm::test
