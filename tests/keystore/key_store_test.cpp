/*
 * Checks how a service name is derived from a folder, so that separate folders get separate
 * entries, and that the in-memory store keeps one value per account name.
 */
#include "keystore/key_store.h"

#include <gtest/gtest.h>

namespace qm::keystore {
namespace {

TEST(KeyStoreService, NamesFollowTheFolder) {
  EXPECT_EQ(default_key_store_service(), "app.quillmere.Quillmere");
  // FNV-1a 64 reference values.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  // The folder's FNV-1a 64 as sixteen lower-case hex digits, zero-padded.
  EXPECT_EQ(key_store_service_for_folder("/tmp/qm"),
            "app.quillmere.Quillmere.test-408f6422fba7156e");
  // Bytes that are not UTF-8 are hashed as U+FFFD.
  EXPECT_EQ(key_store_service_for_folder("/tmp/\xff"),
            key_store_service_for_folder("/tmp/\xEF\xBF\xBD"));
  // A three-byte sequence cut short after two bytes counts as one invalid part, so it hashes as a
  // single U+FFFD.
  EXPECT_EQ(key_store_service_for_folder("/tmp/\xE2\x82"),
            key_store_service_for_folder("/tmp/\xEF\xBF\xBD"));
  EXPECT_NE(key_store_service_for_folder("/tmp/a"), key_store_service_for_folder("/tmp/b"));
}

TEST(MemoryKeyStore, GetSetRemove) {
  auto ks = make_memory_key_store("svc");
  EXPECT_EQ(ks->service(), "svc");
  // A missing entry is a successful result holding an empty optional, not an error; likewise
  // remove succeeds and answers false.
  EXPECT_FALSE(ks->get("ai.c1").value().has_value());
  EXPECT_FALSE(ks->remove("ai.c1").value());
  ASSERT_TRUE(ks->set("ai.c1", "secret-1").ok());
  // Setting a name again replaces its value.
  ASSERT_TRUE(ks->set("ai.c1", "secret-2").ok());
  EXPECT_EQ(ks->get("ai.c1").value(), std::optional<std::string>("secret-2"));
  EXPECT_TRUE(ks->remove("ai.c1").value());
  EXPECT_FALSE(ks->get("ai.c1").value().has_value());
}

}  // namespace
}  // namespace qm::keystore
