// The Secret Service key store against a real gnome-keyring-daemon in a private session.
#include <gtest/gtest.h>

#include "keystore/key_store.h"

namespace qm::keystore {
namespace {

// Two stores made from different folders work under different services, so an account set in one
// is not found in the other. A missing account is a success holding an empty optional, not an
// error.
TEST(SecretServiceKeyStore, StoresReadsAndDeletesByServiceAndAccount) {
  auto a = make_secret_service_key_store(key_store_service_for_folder("/tmp/qm-keyring-a"));
  auto b = make_secret_service_key_store(key_store_service_for_folder("/tmp/qm-keyring-b"));
  auto missing = a->get("ai.c1");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing.value().has_value());
  auto removed = a->remove("ai.c1");
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(removed.value());

  ASSERT_TRUE(a->set("ai.c1", R"({"v":1,"origin":"https://api.example","key":"sk-1"})").ok());
  // Setting an account again replaces its value, so the read below gives sk-2.
  ASSERT_TRUE(a->set("ai.c1", R"({"v":1,"origin":"https://api.example","key":"sk-2"})").ok());
  // The bytes C3 A9 are one UTF-8 letter, which must come back unchanged.
  ASSERT_TRUE(a->set("mcp-client:x", "tok\xC3\xA9n").ok());
  EXPECT_EQ(a->get("ai.c1").value(),
            std::optional<std::string>(R"({"v":1,"origin":"https://api.example","key":"sk-2"})"));
  EXPECT_EQ(a->get("mcp-client:x").value(), std::optional<std::string>("tok\xC3\xA9n"));
  // Another service does not see these entries.
  EXPECT_FALSE(b->get("ai.c1").value().has_value());

  // Removing both entries leaves none of this test's accounts in the keyring.
  EXPECT_TRUE(a->remove("ai.c1").value());
  EXPECT_FALSE(a->get("ai.c1").value().has_value());
  EXPECT_TRUE(a->remove("mcp-client:x").value());
}

}  // namespace
}  // namespace qm::keystore
