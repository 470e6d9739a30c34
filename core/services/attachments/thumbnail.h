#pragma once
// Thumbnails of image attachments: a JPEG of at most 640 pixels on its longer side, upright, any
// transparency laid onto white, cached in the thumbnails folder under the image's digest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "store/store.h"

namespace qm::services {

inline constexpr uint64_t kMaxThumbnailPixels = 120000000;
inline constexpr uint32_t kThumbnailEdge = 640;
inline constexpr int kThumbnailQuality = 85;

struct Thumbnail {
  std::string jpeg;
  uint32_t thumb_w = 0;
  uint32_t thumb_h = 0;
  uint32_t width = 0;  // the source's size once its orientation is applied
  uint32_t height = 0;
};

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Exactly "image/png", "image/gif", "image/bmp", "image/jpeg" or "image/webp".
bool is_thumbnail_image(std::string_view mime);
// Whether an image of this stored size may be decoded at all: not empty, not past the limit.
bool thumbnail_allowed(uint64_t width, uint64_t height);
// The thumbnail's size for an upright image: scaled so the longer side is 640, halves rounded
// away from zero, each side at least 1; smaller images keep their size.
PixelSize thumbnail_size(uint32_t width, uint32_t height);

// None whenever the bytes are not an image that can be thumbnailed (never an error).
std::optional<Thumbnail> make_thumbnail(std::string_view bytes);
// The same, reading the image from a file.
std::optional<Thumbnail> make_thumbnail_from_file(const std::filesystem::path& path);

CoreResult<std::filesystem::path> thumbnail_path(const std::filesystem::path& folder,
                                                 std::string_view digest);
// Stores the JPEG unless the cache already holds exactly these bytes; not flushed to disk.
CoreStatus write_thumbnail(const std::filesystem::path& folder, std::string_view digest,
                           std::string_view jpeg);
// One short write of its own: derived data, so no rev, no change and no event.
CoreStatus store_image_sizes(store::Store& store, std::string_view ref_id, int64_t width,
                             int64_t height, int64_t thumb_w, int64_t thumb_h);

// The service of ref_thumbnail: the JPEG bytes, or empty when the reference has none.
CoreResult<std::string> reference_thumbnail(store::Store& store, std::string_view ref_id);

}  // namespace qm::services
