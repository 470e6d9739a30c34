#pragma once
// The signatures of the local socket's protocol, shared by the application and the companion
// program qm-mcp: HMAC-SHA256 keyed with the client's token text (used as text, never decoded),
// over a labelled text that names the protocol version, written as 64 lower-case hex digits.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::local_api {

// The labels that start the signed texts (15 and 13 ASCII bytes); each is followed by the
// version in decimal, so a signature belongs to one version and one direction.
inline constexpr std::string_view kRequestLabel = "qm-mcp request ";
inline constexpr std::string_view kReplyLabel = "qm-mcp reply ";
static_assert(kRequestLabel.size() == 15 && kReplyLabel.size() == 13);

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message);
std::string hex_encode(std::string_view bytes);

// label "1" NUL client NUL nonce NUL tool NUL args
std::string request_signed_text(std::string_view client, std::string_view nonce,
                                std::string_view tool, std::string_view args);
// label "1" NUL nonce NUL "true"|"false" NUL body
std::string reply_signed_text(std::string_view nonce, bool ok, std::string_view body);

std::string sign(std::string_view token, std::string_view signed_text);

// Whether `proof` is exactly `expected`; when the lengths agree every byte is visited, so the
// time taken does not tell how much of a forged proof was right.
bool proofs_equal(std::string_view proof, std::string_view expected);

}  // namespace qm::local_api
