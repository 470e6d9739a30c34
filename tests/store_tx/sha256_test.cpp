// One digester for many texts gives each text the digest it has alone.
#include "store/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "store/tx.h"

namespace qm::store {
namespace {

std::string hex(const std::array<unsigned char, 32>& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

TEST(Sha256, EachTextOfARunHasItsOwnDigest) {
  Sha256 sha;
  EXPECT_EQ(hex(sha.digest("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string texts[] = {
      "", "abc", "01HQ7Z3K5VJ8M2N4P6R8T0W2Y4", std::string(1000, 'a'), "\xC3\xA9t\xC3\xA9", "abc"};
  for (const std::string& t : texts) EXPECT_EQ(hex(sha.digest(t)), sha256_hex(t)) << t;
}

}  // namespace
}  // namespace qm::store
