#pragma once
// SHA-256 of many short texts in a row: the algorithm is fetched and its context made once,
// where sha256_hex pays for both on every text.
#include <array>
#include <string_view>

struct evp_md_st;
struct evp_md_ctx_st;

namespace qm::store {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // The digest of `bytes`; all zeros when the library fails, as a digest that cannot be made
  // has no better answer here.
  std::array<unsigned char, 32> digest(std::string_view bytes);

 private:
  evp_md_st* md_;
  evp_md_ctx_st* ctx_;
};

}  // namespace qm::store
