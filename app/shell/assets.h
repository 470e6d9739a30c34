#pragma once
// The front end's files, embedded Brotli-compressed at build time and looked up by request path.
// WebKit does not decode Content-Encoding on custom-scheme responses, so they are decoded here.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::shell {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/..."
  const unsigned char* begin;
  const unsigned char* end;
};

// The generated table (assets_table.cpp).
std::span<const EmbeddedAsset> embedded_assets();

const EmbeddedAsset* find_asset(std::string_view path);

// The whole decompressed content, or nothing when the bytes are not a complete Brotli stream.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed);

// The media type served for a path, by its extension.
std::string content_type_for(std::string_view path);

}  // namespace qm::shell
