/*
 * Decides where a connection may send and how far away that place is. An address is parsed,
 * checked and classed as this computer, the local network or remote; plain http to a remote host
 * is refused, and unencrypted traffic to the local network needs the user's confirmation. Saving a
 * typed address and resolving a stored one share the same check, so both compare addresses in one
 * normalised form. The confirmation is tied to that exact address and lapses when it changes.
 */
#include <array>

#include "ai/connection.h"
#include "ai/url.h"
#include "base/utf8.h"
#include "services/contexts/text.h"

namespace qm::ai {

namespace {

// The ids are what find_provider_info matches exactly, and they end up as the destination's
// provider, so they must pass its checks: at most 50 characters and no slash.
constexpr std::array<ProviderInfo, 4> kProviders = {{
    {"anthropic", "Anthropic", kAnthropicAddress, 4096, false, true},
    {"openai", "OpenAI", kOpenAiAddress, 128000, false, true},
    {"lm_studio", "LM Studio", "http://localhost:1234/v1", 4096, true, false},
    {"openai_compatible", "OpenAI-compatible", "", 4096, true, false},
}};

constexpr const char* kLoopbackName = "localhost";

CoreError unusable_ip(const std::string& text) {
  return CoreError::invalid(text + " is not an address something can be sent to");
}

std::string needs_confirmation_text(const std::string& endpoint) {
  return endpoint +
         " is another device on your network and the connection is not encrypted: your notes, "
         "and any key, could be read on the way. Confirm that to use it.";
}

}  // namespace

const char* ai_reach_name(AiReach reach) {
  switch (reach) {
    case AiReach::ThisComputer:
      return "this_computer";
    case AiReach::LocalNetwork:
      return "local_network";
    case AiReach::Remote:
      return "remote";
  }
  // Reached only by a value outside the enum, which is then named as the farthest reach.
  return "remote";
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test.
// This computer is exempt because nothing crosses the network, and remote http has already been
// refused.
bool Destination::unencrypted_network() const {
  return endpoint_reach == AiReach::LocalNetwork && endpoint.rfind("https://", 0) != 0;
}

std::span<const ProviderInfo> provider_infos() {
  return kProviders;
}

CodedError coded(const CoreError& e) {
  return {e.code(), e.message()};
}

// Finds the ASCII controls and DEL as well as U+0080 to U+009F, which UTF-8 writes as C2 followed
// by 80 to 9F. U+0085 is C2 85 and is caught; a no-break space, C2 A0, is not.
bool has_control_char(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Trims first, so the length limit and the returned copy both concern the trimmed text, and blank
// input fails as empty. Length is counted in characters, not bytes.
CoreResult<std::string> field_text_check(std::string_view label, std::string_view text,
                                         size_t most) {
  std::string_view t = services::trim_white_space(text);
  size_t n = utf8_char_count(t);
  if (n == 0 || n > most || has_control_char(t)) {
    return fail(CoreError::invalid("a " + std::string(label) + " is 1 to " + std::to_string(most) +
                                   " characters, on one line"));
  }
  return std::string(t);
}

CoreResult<AiReach> ipv4_reach(uint32_t a) {
  unsigned o1 = a >> 24, o2 = (a >> 16) & 0xFF;
  // Refuses 0.x.x.x, the broadcast address and multicast (224 to 239), none of which names a
  // single host to send to.
  if (o1 == 0 || a == 0xFFFFFFFFu || (o1 >= 224 && o1 <= 239)) {
    return fail(unusable_ip(serialize_ipv4(a)));
  }
  if (o1 == 127) return AiReach::ThisComputer;
  if (o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168) ||
      (o1 == 169 && o2 == 254)) {
    return AiReach::LocalNetwork;
  }
  return AiReach::Remote;
}

CoreResult<AiReach> ipv6_reach(const std::array<uint16_t, 8>& a) {
  bool unspecified = true;
  for (uint16_t p : a) unspecified = unspecified && p == 0;
  // The unspecified address and multicast (ff00::/8) are refused, as in IPv4.
  if (unspecified || (a[0] & 0xFF00) == 0xFF00) {
    return fail(unusable_ip("[" + serialize_ipv6(a) + "]"));
  }
  bool mapped = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0xFFFF;
  if (mapped) return ipv4_reach((uint32_t{a[6]} << 16) | a[7]);
  bool loopback = a[7] == 1;
  for (size_t i = 0; i < 7; ++i) loopback = loopback && a[i] == 0;
  if (loopback) return AiReach::ThisComputer;
  // Link-local fe80::/10 and unique local fc00::/7. For example, 0xFD12 & 0xFE00 is 0xFC00, so
  // fd12:: addresses are local.
  if ((a[0] & 0xFFC0) == 0xFE80 || (a[0] & 0xFE00) == 0xFC00) return AiReach::LocalNetwork;
  return AiReach::Remote;
}

CoreResult<Destination> check_connection_destination(std::string_view connection_id,
                                                     std::string_view provider,
                                                     std::string_view address) {
  QM_TRY_ASSIGN(std::string id, field_text_check("connection id", connection_id, 100));
  QM_TRY_ASSIGN(std::string prov, field_text_check("provider name", provider, 50));
  if (prov.find('/') != std::string::npos) {
    return fail(CoreError::invalid("a provider name has no '/'"));
  }
  ParsedUrl parsed = parse_url(services::trim_white_space(address));
  if (parsed.status == UrlParse::Failure) {
    return fail(CoreError::invalid("that is not a web address"));
  }
  if (parsed.status == UrlParse::OtherScheme) {
    return fail(CoreError::invalid("an address starts with https:// or http://"));
  }
  const Url& url = parsed.url;
  if (!url.username.empty() || !url.password.empty() || url.query || url.fragment) {
    return fail(CoreError::invalid("an address has no user name, password, '?' or '#' part"));
  }
  if (url.port && *url.port == 0) return fail(CoreError::invalid("port 0 is not a port"));
  if (!url.host) return fail(CoreError::invalid("that address names no host"));
  // Names are not looked up: any host name but localhost stays Remote and therefore needs https,
  // even if it belongs to a machine nearby.
  AiReach reach = AiReach::Remote;
  if (url.host->is_ipv4()) {
    QM_TRY_ASSIGN(reach, ipv4_reach(std::get<Ipv4>(url.host->value)));
  } else if (url.host->is_ipv6()) {
    QM_TRY_ASSIGN(reach, ipv6_reach(std::get<Ipv6>(url.host->value)));
  } else if (std::get<std::string>(url.host->value) == kLoopbackName) {
    reach = AiReach::ThisComputer;
  }
  if (url.scheme == "http" && reach == AiReach::Remote) {
    return fail(CoreError::invalid(
        "a remote address must use https: plain http is only for this computer or your local "
        "network"));
  }
  Destination d;
  d.connection_id = std::move(id);
  d.provider = std::move(prov);
  d.address = url.serialize();
  while (!d.address.empty() && d.address.back() == '/') d.address.pop_back();
  d.endpoint = url.origin();
  d.runs_elsewhere = false;
  d.endpoint_reach = reach;
  return d;
}

CodedError provider_unsupported(std::string_view kind) {
  return {"ai_provider_unsupported",
          "this version cannot send to the provider '" + std::string(kind) + "'"};
}

// The pointer refers to the static table, so it stays valid for the whole run and the caller does
// not own it.
CodedResult<const ProviderInfo*> find_provider_info(std::string_view id) {
  for (const ProviderInfo& p : kProviders) {
    if (p.id == id) return &p;
  }
  return make_err(provider_unsupported(id));
}

CodedResult<Destination> connection_destination(const Connection& c,
                                                const std::optional<std::string>& override_url) {
  QM_TRY_ASSIGN(const ProviderInfo* info, find_provider_info(c.kind));
  // The override applies only to kinds with a fixed address. An editable kind uses what the
  // connection stores and does not fall back on the table's default, so an empty one ends in the
  // error below.
  std::string address = info->editable_address ? c.address
                        : override_url         ? *override_url
                                               : std::string(info->default_address);
  if (address.empty()) {
    return make_err(CodedError{
        "ai_connection_invalid",
        "enter the server's address for the connection \u201c" + c.name + "\u201d in Settings"});
  }
  auto d = check_connection_destination(c.id, info->id, address);
  if (!d.ok()) return make_err(coded(d.error()));
  return std::move(d).value();
}

CodedResult<Destination> resolve_connection_destination(
    const Connection& c, const std::optional<std::string>& override_url) {
  QM_TRY_ASSIGN(Destination d, connection_destination(c, override_url));
  // An empty confirmed_address never matches, because a checked address always has a host. Without
  // a stored confirmation, the unencrypted network is therefore refused.
  if (d.unencrypted_network() && d.address != c.confirmed_address) {
    return make_err(
        CodedError{"ai_connection_needs_confirmation", needs_confirmation_text(d.endpoint)});
  }
  return d;
}

// The connection is changed only once the typed address has passed; on an error it keeps its old
// address and confirmation.
Result<void, CodedError> apply_connection_address(Connection& c, std::string_view typed,
                                                  bool confirm_unencrypted) {
  auto info = find_provider_info(c.kind);
  // With an unknown kind, a fixed address or nothing typed there is no address to keep, so both
  // fields are cleared and the call succeeds.
  if (!info.ok() || typed.empty() || !(*info)->editable_address) {
    c.address.clear();
    c.confirmed_address.clear();
    return {};
  }
  auto checked = check_connection_destination(c.id, c.kind, typed);
  if (!checked.ok()) return make_err(coded(checked.error()));
  const Destination& d = checked.value();
  if (d.unencrypted_network()) {
    if (confirm_unencrypted) {
      c.confirmed_address = d.address;
    } else if (c.confirmed_address != d.address) {
      return make_err(
          CodedError{"ai_connection_needs_confirmation", needs_confirmation_text(d.endpoint)});
    }
  } else {
    // Moving to an address that needs no confirmation drops the old one, so a later return to the
    // unencrypted address asks again.
    c.confirmed_address.clear();
  }
  c.address = d.address;
  return {};
}

}  // namespace qm::ai
