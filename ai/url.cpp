// The parts of the WHATWG URL parser that http and https addresses go through, in the order of
// the standard's states; names of steps follow the standard so that each can be checked there.
#include "ai/url.h"

#include <unicode/uidna.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base/utf8.h"

namespace qm::ai {

namespace {

// Unlike isalpha, this ignores the locale and accepts negative char values.
bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
// Returns -1 for anything that is not a hex digit; callers test for that before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class EncodeSet { Userinfo, Path, Query, Fragment };

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Control characters, DEL and every byte of a multi-byte character are encoded whatever the set,
  // so "é" becomes "%C3%A9". "%" itself is in none of the sets, which keeps an existing "%20" from
  // turning into "%2520".
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:  // the special-query set
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

// The input is first repaired to UTF-8, as the standard works on scalar values.
std::string percent_encode(std::string_view s, EncodeSet set) {
  std::string text = valid_utf8(s);
  std::string out;
  for (unsigned char c : text) {
    if (in_encode_set(c, set)) {
      // Four bytes hold "%", two hex digits and the terminator; c is unsigned, so it cannot print
      // more digits.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or invalid escape such as "%4" at the end or "%zz" is kept as it stands. The
    // decoded bytes need not be valid UTF-8, so parse_host repairs them afterwards.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Applied after decoding and IDNA mapping, so it catches what escapes were hiding: "a%2Fb" arrives
// as "a/b" and fails on the slash, and "%2541" arrives as "%41" and fails on the percent sign.
bool forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
    case 0x7F:
      return true;
    default:
      return c < 0x20;
  }
}

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// UTS #46 processing with the standard's flags: CheckHyphens and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, non-transitional.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  static const uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE;
  std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(kOptions, &status));
  if (U_FAILURE(status)) return std::nullopt;
  // A first guess at the size. If it is too small, ICU puts the needed length in n and the call is
  // repeated with exactly that much room.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), '\0');
    // Both must be reset before the second call: ICU functions return at once when status already
    // holds a failure.
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // ICU reports hyphen and length problems whatever options are given, so those bits are masked
  // out here; any other error bit rejects the domain.
  static const uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (info.errors & ~kIgnored) return std::nullopt;
  // Cuts off the unused padding, whose zero bytes would otherwise be refused as forbidden
  // characters.
  out.resize(static_cast<size_t>(n));
  // A domain made up only of ignored characters, such as a lone soft hyphen, maps to nothing.
  if (out.empty()) return std::nullopt;
  return out;
}

// There is one more part than there are separators, and empty parts are kept: "a..b" gives "a",
// "", "b", and "" gives one empty part. The result therefore has at least one element, which is
// what lets callers use back() unchecked. The parts are views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Decides whether a host must be read as IPv4, by its last label alone; one trailing dot is
// ignored. "1.2.3.4." and "foo.0x1f" both give true, and the second then fails in parse_ipv4
// instead of passing as a name.
bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && ascii_digit(c);
    if (digits) return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (hex_value(c) < 0) return false;
    }
    // A bare "0x" also ends here, matching ipv4_number, which reads it as 0.
    return true;
  }
  return false;
}

// Values are capped just above what any check compares them with, so long inputs cannot
// overflow.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The prefix selects the radix: "127", "0x7f" and "0177" all give 127. A label such as "09" is
  // refused, because 9 is not an octal digit.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" is empty at this point; a single "0" stays decimal, as the octal branch needs
  // two characters.
  if (s.empty()) return 0;
  uint64_t v = 0;
  // v is at most 2^40 before each step, so v * 16 + 15 stays far inside 64 bits. The largest limit
  // in parse_ipv4 is 2^32, so a capped value is still refused there.
  constexpr uint64_t kCap = uint64_t{1} << 40;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (v > kCap) v = kCap;
  }
  return v;
}

std::optional<Ipv4> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the earlier ones leave: the limit is 2^32 for one part,
  // 2^24 for two, 2^16 for three and 2^8 for four. "192.168.257" has three parts, 257 is below
  // 65536, and the result is 192.168.1.1.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  // Earlier numbers go in from the top byte down: "127.1" becomes 1 + (127 << 24), which is
  // 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<Ipv4>(ipv4);
}

std::optional<UrlHost> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return UrlHost{*v6};
  }
  std::string domain = valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (forbidden_domain_code_point(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return UrlHost{*v4};
  }
  return UrlHost{std::move(*ascii)};
}

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Each dot may be "." or "%2e" in either case, so only lengths 2, 4 and 6 can match.
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    std::string l;
    for (char c : s) l.push_back(lower(c));
    return l == ".%2e" || l == "%2e.";
  }
  if (s.size() == 6) {
    std::string l;
    for (char c : s) l.push_back(lower(c));
    return l == "%2e%2e";
  }
  return false;
}

std::string parse_path(std::string_view p) {
  // The leading slash is dropped because the loop at the end writes one before each segment.
  if (!p.empty() && (p.front() == '/' || p.front() == '\\')) p.remove_prefix(1);
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    size_t at = p.find_first_of("/\\", start);
    bool last = at == std::string_view::npos;
    std::string seg = percent_encode(p.substr(start, last ? std::string_view::npos : at - start),
                                     EncodeSet::Path);
    // The dot tests see the encoded segment, which works because percent_encode leaves "%2e"
    // alone. ".." removes the previous segment and does nothing at the root: "/a/b/../c" gives
    // "/a/c", and "/../c" gives "/c".
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind, which keeps the trailing slash: "/a/b/.."
      // gives "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(seg));
    }
    if (last) break;
    start = at + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  // Must start as zeros: pieces inside a "::" gap are never written, and the IPv4 branch adds onto
  // what is there.
  Ipv6 address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Gives -1 past the end, so looking ahead needs no bounds checks. The cast to unsigned char
  // keeps a 0xFF byte from being taken for the end.
  auto c = [&](size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : -1; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" itself uses up one piece, and compress is the index just after it. At most seven
    // written pieces can therefore accompany a "::".
    ++piece;
    compress = piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && c(p) != -1 && hex_value(static_cast<char>(c(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c(p))));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex before the dot showed that an IPv4 tail begins here, so go
      // back and read them as decimal.
      p -= length;
      // The tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (c(p) == -1 || !ascii_digit(static_cast<char>(c(p)))) return std::nullopt;
        while (c(p) != -1 && ascii_digit(static_cast<char>(c(p)))) {
          unsigned number = static_cast<unsigned>(c(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          // Checking after each digit also keeps a long run of digits from overflowing.
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The tail has consumed the input and advanced piece itself, so the store below must be
      // skipped.
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single colon at the end is an error, while in "1::" the second colon is still there for
      // the next turn to record as the gap.
      if (c(p) == -1) return std::nullopt;
    } else if (c(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after the gap to the end, last one first. For "1::2:3", compress is
    // 2 and piece is 4, so two swaps take 3 from index 3 to 7 and 2 from index 2 to 6, leaving
    // zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(Ipv4 a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::string serialize_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<size_t> compress;
  // Starting at 1 means a single zero piece is never shortened, and the strict comparison below
  // keeps the earlier of two equally long runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // A preceding piece has already written its own ":", so one more completes "::"; at the
      // start both are needed. Pieces 1, six zeros, 1 give "1::1".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ":";
  }
  return out;
}

std::string UrlHost::serialize() const {
  if (is_ipv4()) return serialize_ipv4(std::get<Ipv4>(value));
  if (is_ipv6()) return "[" + serialize_ipv6(std::get<Ipv6>(value)) + "]";
  return std::get<std::string>(value);
}

std::string Url::origin() const {
  std::string out = scheme + "://";
  if (host) out += host->serialize();
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // A password without a user name still needs the "@" part, written as ":pw@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host->serialize();
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Splits a cleaned copy of the input from left to right: scheme, authority, path, query, fragment.
// A malformed address returns early with result as ParsedUrl initialises it; url is handed over
// only after every part has passed.
ParsedUrl parse_url(std::string_view raw) {
  ParsedUrl result;
  // Leading and trailing C0 controls and spaces go, and so does every tab and line break.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string in;
  for (char c : raw.substr(b, e - b)) {
    if (c != '\t' && c != '\n' && c != '\r') in.push_back(c);
  }

  // Scheme state. Without a scheme there is no base to resolve against: failure.
  if (in.empty() || !ascii_alpha(in[0])) return result;
  size_t colon = 1;
  while (colon < in.size() && (ascii_alpha(in[colon]) || ascii_digit(in[colon]) ||
                               in[colon] == '+' || in[colon] == '-' || in[colon] == '.')) {
    ++colon;
  }
  if (colon >= in.size() || in[colon] != ':') return result;
  Url url;
  for (size_t i = 0; i < colon; ++i) url.scheme.push_back(lower(in[i]));
  // The scheme was lowercased first, so "HTTP" is recognised. "localhost:8080" also ends here,
  // because "localhost" reads as a scheme.
  if (!url.special()) {
    result.status = UrlParse::OtherScheme;
    result.url.scheme = url.scheme;
    return result;
  }

  // A view into in, which has to stay unchanged from here on.
  std::string_view rest(in);
  rest.remove_prefix(colon + 1);
  // Special authority (ignore) slashes: any number of "/" and "\" before the authority.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

  // The last "@" separates the credentials, and earlier ones belong to them: "a@b@c" gives user
  // name "a%40b" and host "c".
  size_t at = authority.rfind('@');
  std::string_view hostport = authority;
  if (at != std::string_view::npos) {
    std::string_view cred = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    if (hostport.empty()) return result;
    // The first colon splits name from password, so "u:p:q" gives the password "p%3Aq".
    size_t pc = cred.find(':');
    url.username = percent_encode(cred.substr(0, pc), EncodeSet::Userinfo);
    if (pc != std::string_view::npos) {
      url.password = percent_encode(cred.substr(pc + 1), EncodeSet::Userinfo);
    }
  }

  // Host state: a ":" inside brackets belongs to an IPv6 address.
  size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < hostport.size(); ++i) {
    if (hostport[i] == '[') in_brackets = true;
    if (hostport[i] == ']') in_brackets = false;
    if (hostport[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  std::string_view host_text = hostport.substr(0, port_colon);
  if (host_text.empty()) return result;
  auto host = parse_host(host_text);
  if (!host) return result;
  url.host = std::move(*host);

  if (port_colon != std::string_view::npos) {
    std::string_view port_text = hostport.substr(port_colon + 1);
    // A colon with nothing after it counts as no port.
    if (!port_text.empty()) {
      uint32_t port = 0;
      for (char c : port_text) {
        if (!ascii_digit(c)) return result;
        port = port * 10 + static_cast<uint32_t>(c - '0');
        // Testing inside the loop bounds port before the next multiplication, so many digits
        // cannot overflow. Leading zeros are accepted: "0080" is 80.
        if (port > 65535) return result;
      }
      uint16_t def = url.scheme == "http" ? 80 : 443;
      if (port != def) url.port = static_cast<uint16_t>(port);
    }
  }

  size_t q = rest.find_first_of("?#");
  url.path = parse_path(rest.substr(0, q));
  if (q != std::string_view::npos) {
    rest = rest.substr(q);
    size_t hash = rest.find('#');
    // When "#" comes first there is no query, and a later "?" belongs to the fragment: "/x#a?b"
    // has the fragment "a?b".
    if (rest.front() == '?') {
      url.query = percent_encode(
          rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
          EncodeSet::Query);
    }
    if (hash != std::string_view::npos) {
      url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    }
  }
  result.status = UrlParse::Ok;
  result.url = std::move(url);
  return result;
}

}  // namespace qm::ai
