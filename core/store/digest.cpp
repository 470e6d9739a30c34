/*
 * Turns bytes into lowercase SHA-256 hex, with a title and body first joined into one text.
 */
#include <openssl/evp.h>

#include <memory>

#include "store/tx.h"

namespace qm::store {

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half goes first, so 0x0A gives "0a" and 32 bytes give 64 characters.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0x0F]);
  }
  return out;
}

std::string title_body_hash(std::string_view title, std::string_view body) {
  std::string text;
  text.reserve(title.size() + 1 + body.size());
  // Title "ab" with body "c" hashes differently from "a" with "bc".
  text.append(title).push_back('\n');
  text.append(body);
  return sha256_hex(text);
}

}  // namespace qm::store
