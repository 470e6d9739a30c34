/*
 * Builds the errors of the AI layer and takes secrets out of their text. Outside text is first
 * made valid UTF-8, then loses the user's own key and runs shaped like one, then its control
 * characters, and is cut to length last. Building an error does not clean it, so cleaning is a
 * separate step for the caller. A finished reply is judged by its end reason first and its text
 * second.
 */
#include "ai/ai_error.h"

#include <array>

#include "base/utf8.h"

namespace qm::ai {

namespace {

// Indexed by the value of AiErrorKind, so the entries must stay in the enum's order: value 7,
// ContextLimit, reads "context_limit".
constexpr std::array<const char*, 12> kKindNames = {
    "auth",      "permission",    "rate_limited", "spend_cap", "overloaded", "bad_request",
    "too_large", "context_limit", "empty_reply",  "network",   "redirected", "provider_error",
};

constexpr size_t kMessageChars = 500;
// OpenAI's secret keys begin with this; text shaped like one is never let through.
constexpr std::string_view kSecretPrefix = "sk-";

bool secret_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

// The search goes on behind each inserted text, so a key that occurs inside "[key]" itself, such
// as "key", cannot loop for ever. An empty what would match at every position, hence the early
// return.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

}  // namespace

const char* ai_error_kind_name(AiErrorKind kind) {
  return kKindNames[static_cast<size_t>(kind)];
}

AiError new_ai_error(AiErrorKind kind, std::string message) {
  AiError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

std::string provider_message_cleaning(std::string_view text, const std::string* key) {
  std::string out = valid_utf8(text);
  if (key && !key->empty()) replace_all(out, *key, kKeyMark);
  // "[key]" holds no prefix, so each replacement strictly shrinks the set of occurrences and a
  // search from the start after each one ends.
  size_t at = 0;
  while ((at = out.find(kSecretPrefix)) != std::string::npos) {
    // The prefix consists of secret characters itself, so end moves at least three bytes and each
    // round makes progress.
    size_t end = at;
    while (end < out.size() && secret_char(out[end])) ++end;
    out.replace(at, end - at, kKeyMark);
  }
  std::string cleaned;
  cleaned.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7F) {
      cleaned.push_back(' ');
    } else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are the two-byte sequences C2 80..C2 9F.
      cleaned.push_back(' ');
      // The pair has become one space; its second byte, if kept, would be a stray continuation
      // byte.
      ++i;
    } else {
      cleaned.push_back(static_cast<char>(c));
    }
  }
  // Cutting comes last: done earlier, a key lying across the limit would leave a piece that no
  // longer matches.
  return std::string(utf8_prefix(cleaned, kMessageChars));
}

void clean_ai_error(AiError& error, const std::string* key) {
  error.message = provider_message_cleaning(error.message, key);
}

void scrub_key(std::string& text, const std::string* key) {
  if (key && !key->empty()) replace_all(text, *key, kKeyMark);
}

// The reason is tested before the text, so a reply cut off before any text reports its length
// limit and not EmptyReply.
std::optional<AiError> classify_reply_end(std::string_view reason, std::string_view reply) {
  if (reason == "length" || reason == "max_tokens" || reason == "max_output_tokens") {
    return new_ai_error(AiErrorKind::TooLarge,
                        "the reply reached its length limit before it was finished. Raise Longest "
                        "reply in Settings (or choose a larger model), then resume");
  }
  if (reason == "model_context_window_exceeded") {
    return new_ai_error(AiErrorKind::ContextLimit,
                        "the model's context window filled up, so this reply is not complete. "
                        "Choose a model with a larger context, or lower What may be sent in "
                        "Settings, and start again");
  }
  size_t first = reply.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) {
    return new_ai_error(
        AiErrorKind::EmptyReply,
        "the model sent back no text. Resume to ask again, or choose another model");
  }
  return std::nullopt;
}

}  // namespace qm::ai
