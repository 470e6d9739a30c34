#include "ai/ai_error.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace qm::ai {
namespace {

TEST(ProviderMessageCleaning, KeysSecretsAndControls) {
  const std::string key = "abc123XYZ";
  struct Case {
    std::string in;
    bool with_key;
    std::string out;
  };
  const Case cases[] = {
      {"bad key abc123XYZ, really abc123XYZ", true, "bad key [key], really [key]"},
      {"bad key abc123XYZ", false, "bad key abc123XYZ"},
      {"Incorrect API key provided: sk-proj-AbC_9.*x-y here", false,
       "Incorrect API key provided: [key] here"},
      {"ask-me and sk-1 sk-2", false, "a[key] and [key] [key]"},
      {"line\nbreak\tand\rreturn\x7f", false, "line break and return "},
      {"c1\xc2\x85x\xc2\xa0y", false, "c1 x\xc2\xa0y"},
      {"a key abc123XYZ inside sk-", true, "a key [key] inside [key]"},
      {"invalid \xff byte", false, "invalid \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(provider_message_cleaning(c.in, c.with_key ? &key : nullptr), c.out) << c.in;
  }
  std::string empty;
  EXPECT_EQ(provider_message_cleaning("xx", &empty), "xx");
}

TEST(ProviderMessageCleaning, CutsAtFiveHundredCharacters) {
  std::string in;
  for (int i = 0; i < 300; ++i) in += "\xc3\xa9x";  // 600 characters, 900 bytes
  std::string out = provider_message_cleaning(in, nullptr);
  EXPECT_EQ(utf8_char_count(out), 500u);
  EXPECT_EQ(out.size(), 750u);
}

TEST(ScrubKey, OnlyTheKeyChanges) {
  std::string key = "k-1";
  std::string text = "a k-1 b\nk-1";
  scrub_key(text, &key);
  EXPECT_EQ(text, "a [key] b\n[key]");
  std::string shaped = "sk-abc";
  scrub_key(shaped, nullptr);
  EXPECT_EQ(shaped, "sk-abc");
}

TEST(ClassifyReplyEnd, ReasonsBeforeEmptiness) {
  struct Case {
    const char* reason;
    const char* reply;
    std::optional<AiErrorKind> kind;
  };
  const Case cases[] = {
      {"length", "", AiErrorKind::TooLarge},
      {"max_tokens", "text", AiErrorKind::TooLarge},
      {"max_output_tokens", "text", AiErrorKind::TooLarge},
      {"model_context_window_exceeded", "", AiErrorKind::ContextLimit},
      {"end_turn", " \n\t ", AiErrorKind::EmptyReply},
      {"end_turn", " x ", std::nullopt},
      {"stop", "done", std::nullopt},
  };
  for (const Case& c : cases) {
    auto e = classify_reply_end(c.reason, c.reply);
    ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.reason;
    if (e) {
      EXPECT_EQ(e->kind, *c.kind) << c.reason;
      EXPECT_FALSE(e->retry_after);
      EXPECT_FALSE(e->could_not_connect);
    }
  }
  EXPECT_EQ(classify_reply_end("end_turn", "")->message,
            "the model sent back no text. Resume to ask again, or choose another model");
}

TEST(AiErrorKindNames, StoredNamesInOrder) {
  const char* names[] = {"auth",        "permission",  "rate_limited", "spend_cap",
                         "overloaded",  "bad_request", "too_large",    "context_limit",
                         "empty_reply", "network",     "redirected",   "provider_error"};
  for (uint8_t i = 0; i < 12; ++i) {
    EXPECT_STREQ(ai_error_kind_name(static_cast<AiErrorKind>(i)), names[i]);
  }
}

}  // namespace
}  // namespace qm::ai
