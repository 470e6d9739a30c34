#pragma once
// Small images made with libvips for the tests: a plain colour in any size, a JPEG carrying an
// EXIF orientation, and a PNG header that claims a size without the pixels to match.
#include <vips/vips.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

inline void vips_for_tests() {
  static const bool ok = VIPS_INIT("inbox-test") == 0;
  (void)ok;
}

// A w × h image of one colour (bands: 3 for RGB, 4 for RGBA), encoded by `format`
// ("png", "jpg", "webp" or "gif").
inline std::string solid_image(int w, int h, std::vector<double> colour, const char* format,
                               std::optional<int> orientation = std::nullopt) {
  vips_for_tests();
  const int bands = static_cast<int>(colour.size());
  VipsImage* black = nullptr;
  VipsImage* painted = nullptr;
  VipsImage* u8 = nullptr;
  VipsImage* typed = nullptr;
  std::vector<double> zeros(colour.size(), 0.0);
  std::string out;
  if (vips_black(&black, w, h, "bands", bands, nullptr) == 0 &&
      vips_linear(black, &painted, zeros.data(), colour.data(), bands, nullptr) == 0 &&
      vips_cast_uchar(painted, &u8, nullptr) == 0 &&
      vips_copy(u8, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0) {
    if (orientation) vips_image_set_int(typed, "orientation", *orientation);
    void* buf = nullptr;
    size_t len = 0;
    std::string suffix = std::string(".") + format;
    if (vips_image_write_to_buffer(typed, suffix.c_str(), &buf, &len, nullptr) == 0) {
      out.assign(static_cast<const char*>(buf), len);
      g_free(buf);
    }
  }
  for (VipsImage* im : {black, painted, u8, typed}) {
    if (im) g_object_unref(im);
  }
  vips_error_clear();
  return out;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<double> first_pixel;
  std::string format;
};

// Decodes a JPEG thumbnail back for inspection.
inline Decoded decode_jpeg(const std::string& bytes) {
  vips_for_tests();
  Decoded d;
  VipsImage* im = nullptr;
  if (vips_jpegload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &im, nullptr) != 0) {
    vips_error_clear();
    return d;
  }
  d.width = vips_image_get_width(im);
  d.height = vips_image_get_height(im);
  double* v = nullptr;
  int n = 0;
  if (vips_getpoint(im, &v, &n, 0, 0, nullptr) == 0) {
    d.first_pixel.assign(v, v + n);
    g_free(v);
  }
  const char* loader = nullptr;
  if (vips_image_get_string(im, "vips-loader", &loader) == 0) d.format = loader;
  g_object_unref(im);
  vips_error_clear();
  return d;
}

// The signature, an IHDR chunk claiming w × h RGB pixels, and nothing else.
inline std::string png_header_only(uint32_t w, uint32_t h) {
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string chunk = "IHDR";
  be32(chunk, w);
  be32(chunk, h);
  chunk += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out = "\x89PNG\r\n\x1a\n";
  be32(out, 13);
  out += chunk;
  be32(out,
       static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
  return out;
}

}  // namespace qm::test
