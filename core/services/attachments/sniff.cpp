/*
 * Decides an attachment's media type from its leading bytes, falling back to the name.
 * attachment_mime joins the two: sniff_image looks for an image signature, and only without one
 * does mime_from_name consult the extension table. The functions keep no state and read no files;
 * callers supply the head.
 */
#include "services/attachments/sniff.h"

#include <array>
#include <utility>

namespace qm::services::media {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Keys are lower case because the lookup lowers the name first. The array size must equal the
// number of rows: a spare entry would pair an empty key, matched by a name ending in a dot, with a
// null type.
constexpr std::array<std::pair<std::string_view, const char*>, 14> kByExtension = {{
    {"md", "text/markdown"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"json", "application/json"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"webm", "audio/webm"},
}};

}  // namespace

std::optional<ImageFormat> sniff_image(std::string_view head) {
  using namespace std::string_view_literals;
  if (starts_with(head, "\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts_with(head, "\xff\xd8\xff"sv)) return ImageFormat::Jpeg;
  if (starts_with(head, "GIF87a"sv) || starts_with(head, "GIF89a"sv)) return ImageFormat::Gif;
  // RIFF also wraps other formats, such as WAV, so the form type at bytes 8 to 11 decides; bytes 4
  // to 7 hold a length and are skipped. The size test also keeps substr from throwing on short
  // input.
  if (head.size() >= 12 && starts_with(head, "RIFF"sv) && head.substr(8, 4) == "WEBP"sv) {
    return ImageFormat::Webp;
  }
  if (starts_with(head, "BM"sv)) return ImageFormat::Bmp;
  return std::nullopt;
}

const char* image_mime(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png:
      return "image/png";
    case ImageFormat::Jpeg:
      return "image/jpeg";
    case ImageFormat::Gif:
      return "image/gif";
    case ImageFormat::Webp:
      return "image/webp";
    case ImageFormat::Bmp:
      return "image/bmp";
  }
  return "application/octet-stream";
}

std::string mime_from_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // "a.tar.ZIP" gives "ZIP", then "zip", and matches; "a." gives an empty piece and matches
  // nothing.
  std::string piece(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : piece) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [ext, mime] : kByExtension) {
    if (piece == ext) return mime;
  }
  return "application/octet-stream";
}

std::string attachment_mime(std::string_view head, std::string_view name) {
  // Content wins over the name: PNG bytes called "notes.txt" are image/png.
  if (auto f = sniff_image(head)) return image_mime(*f);
  return mime_from_name(name);
}

}  // namespace qm::services::media
