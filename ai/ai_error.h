#pragma once
// The one failure of everything that talks to an AI provider, whatever the provider. Every
// message that came from outside, or that could hold the user's key, is cleaned before it is kept
// in an AiError, stored or shown.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::ai {

// The byte value is the position; the names are stored (stop reasons) and sent (event `because`,
// command codes), so neither the order nor the names may change.
enum class AiErrorKind : uint8_t {
  Auth = 0,
  Permission,
  RateLimited,
  SpendCap,
  Overloaded,
  BadRequest,
  TooLarge,
  ContextLimit,
  EmptyReply,
  Network,
  Redirected,
  ProviderError,
};

const char* ai_error_kind_name(AiErrorKind kind);

struct AiError {
  std::string message;
  std::optional<std::chrono::nanoseconds> retry_after;
  bool could_not_connect = false;
  AiErrorKind kind = AiErrorKind::ProviderError;
};

AiError new_ai_error(AiErrorKind kind, std::string message);

// What stands where a key was.
inline constexpr std::string_view kKeyMark = "[key]";

// The key (when given and not empty) and every run shaped like a provider's secret key become
// "[key]", control characters become spaces, and at most 500 characters remain.
std::string provider_message_cleaning(std::string_view text, const std::string* key);
void clean_ai_error(AiError& error, const std::string* key);

// Every occurrence of the key becomes "[key]"; nothing else changes.
void scrub_key(std::string& text, const std::string* key);

// How the reply's end reason and text read: none when the reply is complete.
std::optional<AiError> classify_reply_end(std::string_view reason, std::string_view reply);

}  // namespace qm::ai
