/*
 * Builds the byte strings that requests and replies are signed over and turns them into hex
 * proofs. A text is put together field by field, sign() passes it through the HMAC and the hex
 * encoder, and proofs_equal() compares two finished proofs. No state is kept between calls.
 */
#include "local_api/signing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qm::local_api {

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len);
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and index before the table; as
    // unsigned, 0xAF gives 10 and 15, so "af".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

namespace {
void append_field(std::string& out, std::string_view field) {
  // The NUL marks where a field starts, so "ab","c" and "a","bc" give different texts, and an
  // empty field still leaves its mark.
  out.push_back('\0');
  out.append(field);
}
}  // namespace

std::string request_signed_text(std::string_view client, std::string_view nonce,
                                std::string_view tool, std::string_view args) {
  std::string out(kRequestLabel);
  out.push_back('1');
  append_field(out, client);
  append_field(out, nonce);
  append_field(out, tool);
  append_field(out, args);
  return out;
}

std::string reply_signed_text(std::string_view nonce, bool ok, std::string_view body) {
  std::string out(kReplyLabel);
  out.push_back('1');
  append_field(out, nonce);
  append_field(out, ok ? "true" : "false");
  append_field(out, body);
  return out;
}

std::string sign(std::string_view token, std::string_view signed_text) {
  const auto mac = hmac_sha256(token, signed_text);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

bool proofs_equal(std::string_view proof, std::string_view expected) {
  // CRYPTO_memcmp reads the same count from both sides, so unequal lengths must be turned away
  // first.
  if (proof.size() != expected.size()) return false;
  return CRYPTO_memcmp(proof.data(), expected.data(), proof.size()) == 0;
}

}  // namespace qm::local_api
