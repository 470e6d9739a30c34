#pragma once
// What kind of file an attachment is: images recognised by their leading magic bytes, every
// other type from the file name's extension.
#include <optional>
#include <string>
#include <string_view>

namespace qm::services::media {

enum class ImageFormat { Png = 0, Jpeg, Gif, Webp, Bmp };

// The format whose signature the bytes begin with.
std::optional<ImageFormat> sniff_image(std::string_view head);
const char* image_mime(ImageFormat f);

// The media type of the name's last extension (ASCII case ignored); "application/octet-stream"
// for anything not in the table. A name without a dot is looked up whole.
std::string mime_from_name(std::string_view name);

// The type of an attachment: the image type when the content is recognised, else by name.
std::string attachment_mime(std::string_view head, std::string_view name);

}  // namespace qm::services::media
