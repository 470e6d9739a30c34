#pragma once
// The image work of thumbnails (libvips: decoding, orientation, resampling, JPEG), built as a
// module of its own that the attachment services open on the first thumbnail, so that libvips
// and the many libraries it pulls in are not loaded when the program starts.
#include <cstdint>
#include <string_view>

#include "services/attachments/sniff.h"
#include "services/attachments/thumbnail.h"

namespace qm::services {

struct ThumbnailSource {
  media::ImageFormat format = media::ImageFormat::Png;
  std::string_view bytes;      // the image, or empty when it is read from `path`
  const char* path = nullptr;  // when `bytes` is empty
  // The services' own rules, handed in so that there is one copy of each.
  bool (*allowed)(uint64_t width, uint64_t height) = nullptr;
  PixelSize (*size_for)(uint32_t width, uint32_t height) = nullptr;
};

// The module's one entry point, looked up by name: fills `out` and answers true, or answers
// false when the image cannot be thumbnailed.
using ThumbnailEncodeFn = bool (*)(const ThumbnailSource* source, Thumbnail* out);
inline constexpr const char* kThumbnailEncodeSymbol = "qm_thumbnail_encode";

}  // namespace qm::services
