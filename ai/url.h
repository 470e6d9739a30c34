#pragma once
// Web addresses as the WHATWG URL Standard reads them, for the schemes an AI connection may use
// (http and https): the host parsed as a domain (through IDNA), an IPv4 address in any of its
// forms or an IPv6 address; the serialization of the URL and of its origin.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm::ai {

using Ipv4 = uint32_t;
using Ipv6 = std::array<uint16_t, 8>;

struct UrlHost {
  // A domain is its ASCII (punycode) form, lower-cased.
  std::variant<std::string, Ipv4, Ipv6> value;

  bool is_domain() const { return value.index() == 0; }
  bool is_ipv4() const { return value.index() == 1; }
  bool is_ipv6() const { return value.index() == 2; }
  std::string serialize() const;
};

struct Url {
  std::string scheme;  // lower-case
  std::string username;
  std::string password;
  std::optional<UrlHost> host;
  std::optional<uint16_t> port;  // none for the scheme's default port
  std::string path;              // serialized, begins with "/" for http and https
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return scheme == "http" || scheme == "https"; }
  std::string serialize() const;
  // scheme "://" host [":" port]
  std::string origin() const;
};

enum class UrlParse {
  Ok,
  Failure,      // not a URL at all
  OtherScheme,  // a URL of a scheme this parser does not take apart
};

struct ParsedUrl {
  UrlParse status = UrlParse::Failure;
  Url url;  // complete only for Ok; for OtherScheme only the scheme is set
};

ParsedUrl parse_url(std::string_view input);

// The host parsers on their own (also used for the checks of addresses).
std::optional<Ipv6> parse_ipv6(std::string_view input);
std::string serialize_ipv4(Ipv4 a);
std::string serialize_ipv6(const Ipv6& a);

}  // namespace qm::ai
