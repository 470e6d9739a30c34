#include "assets.h"

#include <brotli/decode.h>

#include <memory>

namespace qm::shell {

const EmbeddedAsset* find_asset(std::string_view path) {
  for (const auto& a : embedded_assets()) {
    if (path == a.path) return &a;
  }
  return nullptr;
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  unsigned char buf[65536];
  for (;;) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out,
                                                          &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the input ended inside the stream
  }
}

// Bare media types: WebKit takes the scheme response's type as a whole, and a stylesheet whose
// type carries a charset parameter is not taken for a stylesheet.
std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace qm::shell
