#include "ai/saved_key.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::ai {
namespace {

// A keychain in a map, with a switch that makes every call fail.
struct FakeKeychain {
  std::map<std::string, std::string, std::less<>> entries;
  std::optional<std::string> failure;

  KeyAccess access() {
    KeyAccess k;
    k.get = [this](std::string_view account) -> Result<std::optional<std::string>, std::string> {
      if (failure) return make_err(*failure);
      auto it = entries.find(account);
      if (it == entries.end()) return std::optional<std::string>{};
      return std::optional<std::string>(it->second);
    };
    k.set = [this](std::string_view account, std::string_view text) -> Result<void, std::string> {
      if (failure) return make_err(*failure);
      entries[std::string(account)] = std::string(text);
      return {};
    };
    k.remove = [this](std::string_view account) -> Result<bool, std::string> {
      if (failure) return make_err(*failure);
      return entries.erase(std::string(account)) > 0;
    };
    return k;
  }
};

Destination destination(std::string endpoint, AiReach reach = AiReach::Remote) {
  Destination d;
  d.connection_id = "c1";
  d.provider = "openai";
  d.address = endpoint;
  d.endpoint = endpoint;
  d.endpoint_reach = reach;
  return d;
}

TEST(SavedKeys, RecordsThatCannotBeRead) {
  const char* damaged[] = {
      R"({"v":2,"origin":"https://a","key":"k","unencrypted_network":false})",
      R"({"v":1,"origin":"https://a","key":"k k","unencrypted_network":false})",
      R"({"v":1,"origin":"https://a","unencrypted_network":false})",
      R"({"v":1,"origin":"https://a","key":"k","key":"j","unencrypted_network":false})",
      R"({"v":1,"origin":"https://a","key":7,"unencrypted_network":false})",
      R"(not json)",
  };
  for (const char* text : damaged) {
    FakeKeychain kc;
    kc.entries["ai.c1"] = text;
    auto r = saved_key_loader(kc.access(), false, destination("https://a"));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().code(), std::string("ai_key_damaged")) << text;
    EXPECT_EQ(r.error().text(), "the saved key cannot be read: enter it again");
  }
}

TEST(SavedKeys, LoaderRules) {
  FakeKeychain kc;
  kc.entries["ai.c1"] = write_stored("https://old", "sk-1", false);
  EXPECT_EQ(kc.entries["ai.c1"],
            R"({"v":1,"origin":"https://old","key":"sk-1","unencrypted_network":false})");

  auto moved = saved_key_loader(kc.access(), true, destination("https://new"));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(),
            "the saved key was entered for https://old, not https://new: enter it again to use it "
            "there");

  kc.entries["ai.c1"] = write_stored("http://10.0.0.2:1234", "k2", false);
  auto lan = saved_key_loader(kc.access(), false,
                              destination("http://10.0.0.2:1234", AiReach::LocalNetwork));
  ASSERT_FALSE(lan.ok());
  EXPECT_EQ(lan.error().code(), std::string("ai_key_needs_confirmation"));
  kc.entries["ai.c1"] = write_stored("http://10.0.0.2:1234", "k2", true);
  auto confirmed = saved_key_loader(kc.access(), false,
                                    destination("http://10.0.0.2:1234", AiReach::LocalNetwork));
  ASSERT_TRUE(confirmed.ok());
  EXPECT_EQ(confirmed.value()->text(), "k2");

  // The account is the trimmed id.
  Destination spaced = destination("http://10.0.0.2:1234", AiReach::LocalNetwork);
  spaced.connection_id = "  c1 ";
  EXPECT_TRUE(saved_key_loader(kc.access(), false, spaced).ok());

  kc.entries.clear();
  auto missing = saved_key_loader(kc.access(), true, destination("https://a"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "there is no key saved for this connection");
  auto keyless = saved_key_loader(kc.access(), false, destination("https://a"));
  ASSERT_TRUE(keyless.ok());
  EXPECT_FALSE(keyless.value());

  kc.failure = "the credential store failed: locked";
  auto locked = saved_key_loader(kc.access(), true, destination("https://a"));
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code(), std::string("ai_key_store"));
  EXPECT_EQ(locked.error().text(), "the credential store failed: locked");
  EXPECT_TRUE(saved_key_loader(kc.access(), false, destination("https://a")).ok());
}

TEST(SavedKeys, DeleteOfNothingIsNoError) {
  FakeKeychain kc;
  auto r = delete_saved_key(kc.access(), "c1");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value());
}

TEST(KeyTextCheck, BoundsAndCharacters) {
  struct Case {
    std::string typed;
    std::string result;  // the key, or the message
    bool ok;
  };
  const Case cases[] = {
      {"  sk-abc \n", "sk-abc", true},
      {std::string(1000, 'k'), std::string(1000, 'k'), true},
      {std::string(1001, 'k'), "that is too long to be a key", false},
      {" \t ", "no key was entered", false},
      {"sk abc", "a key has no spaces or special characters", false},
      {"sk-\xc3\xa9", "a key has no spaces or special characters", false},
  };
  for (const Case& c : cases) {
    std::string typed = c.typed;
    auto r = key_text_check(typed);
    EXPECT_TRUE(typed.empty());
    ASSERT_EQ(r.ok(), c.ok) << c.typed;
    EXPECT_EQ(r.ok() ? r.value().text() : r.error(), c.result);
  }
}

}  // namespace
}  // namespace qm::ai
