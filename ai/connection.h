#pragma once
// The user's AI connections as this computer keeps them (the "ai" block of device.json), the
// providers this version knows, and the rules that turn a connection into a Destination: where
// its requests go and how far that is.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "base/result.h"

namespace qm::ai {

struct Connection {
  std::string id;
  std::string kind;  // "anthropic", "openai", "lm_studio", "openai_compatible"
  std::string name;
  std::string address;
  std::string confirmed_address;
  std::string model;
  std::optional<uint32_t> context_tokens;
  std::optional<uint32_t> max_output;
};

inline constexpr size_t kMaxConnections = 20;
inline constexpr uint32_t kDefaultInputCap = 24000;
inline constexpr uint32_t kDefaultOutputCap = 16000;

struct AiDeviceSettings {
  std::vector<Connection> connections;
  uint32_t input_cap = kDefaultInputCap;
  uint32_t output_cap = kDefaultOutputCap;
};

enum class AiReach : uint8_t { ThisComputer = 0, LocalNetwork, Remote };
const char* ai_reach_name(AiReach reach);

struct Destination {
  std::string connection_id;
  std::string provider;
  std::string address;   // normalised URL, no trailing "/"
  std::string endpoint;  // the address's origin
  bool runs_elsewhere = false;
  AiReach endpoint_reach = AiReach::Remote;

  AiReach reach() const { return runs_elsewhere ? AiReach::Remote : endpoint_reach; }
  // Plain http to another device on the network: the key and the notes travel readable.
  bool unencrypted_network() const;
};

struct ProviderInfo {
  std::string_view id;
  std::string_view display_name;
  std::string_view default_address;
  uint32_t assumed_context;
  bool editable_address;
  bool needs_key;
};

// The hosted services' public addresses (configuration; a test run replaces them).
inline constexpr std::string_view kAnthropicAddress = "https://api.anthropic.com";
inline constexpr std::string_view kOpenAiAddress = "https://api.openai.com";

std::span<const ProviderInfo> provider_infos();

// A failure with a command code, as the command layer answers it.
struct CodedError {
  std::string code;
  std::string message;
};
CodedError coded(const CoreError& e);

template <class T>
using CodedResult = Result<T, CodedError>;

CoreResult<std::string> field_text_check(std::string_view label, std::string_view text,
                                         size_t most);
CoreResult<Destination> check_connection_destination(std::string_view connection_id,
                                                     std::string_view provider,
                                                     std::string_view address);
CoreResult<AiReach> ipv4_reach(uint32_t address);
CoreResult<AiReach> ipv6_reach(const std::array<uint16_t, 8>& address);

CodedResult<const ProviderInfo*> find_provider_info(std::string_view id);
// ai_provider_unsupported "this version cannot send to the provider '{kind}'"
CodedError provider_unsupported(std::string_view kind);
// Without the confirmation rule (what the settings view shows)...
CodedResult<Destination> connection_destination(const Connection& c,
                                                const std::optional<std::string>& override_url);
// ...and with it: every use that sends something goes through this one.
CodedResult<Destination> resolve_connection_destination(
    const Connection& c, const std::optional<std::string>& override_url);
// Sets address and confirmed_address of a connection being saved from the typed (trimmed)
// address and the user's confirmation of plain http on the local network.
Result<void, CodedError> apply_connection_address(Connection& c, std::string_view typed,
                                                  bool confirm_unencrypted);

// Whether the text holds a control character (below U+0020, U+007F to U+009F).
bool has_control_char(std::string_view s);

}  // namespace qm::ai
