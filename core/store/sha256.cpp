/*
 * Hashes each text through OpenSSL's EVP calls, restarting the object's one context every time, so
 * calls on the same object must not overlap.
 */
#include "store/sha256.h"

#include <openssl/evp.h>

namespace qm::store {

Sha256::Sha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
  EVP_MD_free(md_);
}

std::array<unsigned char, 32> Sha256::digest(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  // The constructor reports no failure; a null left by it is caught here.
  if (!md_ || !ctx_ || EVP_DigestInit_ex(ctx_, md_, nullptr) != 1 ||
      EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) {
    return {};
  }
  return out;
}

}  // namespace qm::store
