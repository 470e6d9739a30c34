// The Secret Service store against a real keyring that is locked and cannot be unlocked: a secret
// it holds is a failure that says so, never "nothing", and only an account it does not hold is.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "keystore/key_store.h"

namespace qm::keystore {
namespace {

void lock_default_keyring() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  ASSERT_NE(service, nullptr) << (err ? err->message : "");
  SecretCollection* login =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err);
  ASSERT_NE(login, nullptr) << (err ? err->message : "");
  GList* objects = g_list_append(nullptr, login);
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &err), 1)
      << (err ? err->message : "");
  g_list_free(objects);
  g_object_unref(login);
  g_object_unref(service);
}

TEST(LockedKeyring, AHeldSecretIsAFailureAndAMissingOneIsNothing) {
  auto keys = make_secret_service_key_store("app.quillmere.Quillmere.test-locked",
                                            std::chrono::seconds(20));
  ASSERT_TRUE(keys->set("mcp-client:a", "token-a").ok());
  auto unlocked = keys->get("mcp-client:a");
  ASSERT_TRUE(unlocked.ok()) << unlocked.error();
  EXPECT_EQ(unlocked.value(), std::optional<std::string>("token-a"));

  lock_default_keyring();
  auto held = keys->get("mcp-client:a");
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error(), "the keychain is locked: unlock it and try again");
  auto missing = keys->get("mcp-client:b");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing.value(), std::nullopt);
}

}  // namespace
}  // namespace qm::keystore
