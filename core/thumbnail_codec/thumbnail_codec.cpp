// The image work of thumbnails on libvips; see thumbnail_codec.h. Only qm_thumbnail_encode is
// exported.
#include "thumbnail_codec.h"

#include <vips/vips.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::services {

using media::ImageFormat;

namespace {

// Starts libvips on the first call, whichever thread makes it. A failed start is remembered and
// not tried again, so every later call answers false too.
bool vips_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = VIPS_INIT("quillmere") == 0;
    // Each thumbnail is made once; a cache would only pin decoded pixels.
    if (ready) vips_cache_set_max(0);
  });
  return ready;
}

struct Unref {
  void operator()(VipsImage* im) const { g_object_unref(im); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// For the buffers libvips allocates with GLib, which must go back through g_free.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// Takes the output of a vips call, or none (clearing vips' error buffer) when it failed.
std::optional<Image> took(int rc, VipsImage* out) {
  if (rc != 0 || !out) {
    if (out) g_object_unref(out);
    vips_error_clear();
    return std::nullopt;
  }
  return Image(out);
}

// Runs one vips operation `op(VipsImage** out)` and takes its output.
template <class Op>
std::optional<Image> run(Op&& op) {
  // Starts null, so an operation that fails without setting it leaves nothing to release.
  VipsImage* out = nullptr;
  const int rc = op(&out);
  return took(rc, out);
}

// Opens the decoder that the leading bytes name; nothing is decoded yet.
std::optional<Image> open_buffer(ImageFormat f, std::string_view bytes) {
  // libvips reads from the caller's bytes without copying them, so they must outlive the image and
  // everything derived from it. The const_cast only suits the loader's signature.
  VipsImage* out = nullptr;
  void* data = const_cast<char*>(bytes.data());
  const size_t n = bytes.size();
  int rc = -1;
  switch (f) {
    case ImageFormat::Png:
      rc = vips_pngload_buffer(data, n, &out, nullptr);
      break;
    case ImageFormat::Jpeg:
      rc = vips_jpegload_buffer(data, n, &out, nullptr);
      break;
    case ImageFormat::Gif:
      rc = vips_gifload_buffer(data, n, &out, nullptr);
      break;
    case ImageFormat::Webp:
      rc = vips_webpload_buffer(data, n, &out, nullptr);
      break;
    case ImageFormat::Bmp:
      // libvips has no BMP loader of its own and hands the format to ImageMagick; in a build
      // without that support the call fails and the answer is none.
      rc = vips_magickload_buffer(data, n, &out, nullptr);
      break;
  }
  return took(rc, out);
}

// The same choice of decoder for an image on disk. Success says only that the header could be
// read: damaged pixel data can still fail a later step.
std::optional<Image> open_file(ImageFormat f, const char* name) {
  VipsImage* out = nullptr;
  int rc = -1;
  switch (f) {
    case ImageFormat::Png:
      rc = vips_pngload(name, &out, nullptr);
      break;
    case ImageFormat::Jpeg:
      rc = vips_jpegload(name, &out, nullptr);
      break;
    case ImageFormat::Gif:
      rc = vips_gifload(name, &out, nullptr);
      break;
    case ImageFormat::Webp:
      rc = vips_webpload(name, &out, nullptr);
      break;
    case ImageFormat::Bmp:
      rc = vips_magickload(name, &out, nullptr);
      break;
  }
  return took(rc, out);
}

// The image resampled to exactly w × h (Lanczos, window 3), alpha premultiplied meanwhile so
// that transparent pixels do not bleed their colour into their neighbours.
std::optional<Image> resample(Image in, uint32_t w, uint32_t h) {
  const bool alpha = vips_image_hasalpha(in.get());
  // Each step's output holds its own reference to its input, so replacing cur drops only this
  // function's reference.
  Image cur = std::move(in);
  if (alpha) {
    auto pre = run([&](VipsImage** o) { return vips_premultiply(cur.get(), o, nullptr); });
    if (!pre) return std::nullopt;
    cur = std::move(*pre);
  }
  // Each axis has its own factor because the target sides are whole numbers: 1000 × 333 down to
  // 320 × 107 needs 0.32 across but about 0.3213 down.
  const double hs = static_cast<double>(w) / vips_image_get_width(cur.get());
  const double vs = static_cast<double>(h) / vips_image_get_height(cur.get());
  auto sized = run([&](VipsImage** o) {
    return vips_resize(cur.get(), o, hs, "vscale", vs, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
  });
  if (!sized) return std::nullopt;
  cur = std::move(*sized);
  // Rounding inside the resampler may leave a pixel too many or too few.
  const int gw = vips_image_get_width(cur.get());
  const int gh = vips_image_get_height(cur.get());
  if (gw != static_cast<int>(w) || gh != static_cast<int>(h)) {
    // Placed at 0, 0 on a canvas of the wanted size, an extra column or row is cut off and a
    // missing one repeats the edge pixels.
    auto fixed = run([&](VipsImage** o) {
      return vips_embed(cur.get(), o, 0, 0, static_cast<int>(w), static_cast<int>(h), "extend",
                        VIPS_EXTEND_COPY, nullptr);
    });
    if (!fixed) return std::nullopt;
    cur = std::move(*fixed);
  }
  if (alpha) {
    auto un = run([&](VipsImage** o) { return vips_unpremultiply(cur.get(), o, nullptr); });
    if (!un) return std::nullopt;
    cur = std::move(*un);
  }
  return cur;
}

// 8-bit sRGB with an alpha band.
std::optional<Image> to_rgba8(Image in) {
  auto srgb = run([&](VipsImage** o) {
    return vips_colourspace(in.get(), o, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (!srgb) return std::nullopt;
  // Premultiplying and its reverse leave floating-point values, and Lanczos can overshoot at sharp
  // edges; the cast clips them to 0..255.
  auto u8 = run([&](VipsImage** o) { return vips_cast_uchar(srgb->get(), o, nullptr); });
  if (!u8) return std::nullopt;
  // Grey has become three bands by now, and an alpha band is carried along, so 3 or 4 is expected;
  // any other count is refused.
  const int bands = vips_image_get_bands(u8->get());
  if (bands == 4) return u8;
  if (bands != 3) return std::nullopt;
  // An opaque alpha of 255 lets the caller treat every image as four bytes a pixel.
  return run([&](VipsImage** o) { return vips_bandjoin_const1(u8->get(), o, 255.0, nullptr); });
}

std::optional<Thumbnail> thumbnail_of(const ThumbnailSource& s, std::optional<Image> opened) {
  if (!opened) return std::nullopt;
  Image im = std::move(*opened);
  // The header alone gives the size, before any pixel is decoded.
  const int w0 = vips_image_get_width(im.get());
  const int h0 = vips_image_get_height(im.get());
  // The sign is tested before the casts, which would turn a negative size into a huge one. The
  // limit sees the stored size, before any turning.
  if (w0 <= 0 || h0 <= 0 || !s.allowed(static_cast<uint64_t>(w0), static_cast<uint64_t>(h0))) {
    return std::nullopt;
  }
  // Applies the orientation tag, which may swap the sides: a photo stored as 4000 × 3000 can
  // become 3000 × 4000. The size is therefore read again, and size_for and the result both use the
  // upright one.
  auto upright = run([&](VipsImage** o) { return vips_autorot(im.get(), o, nullptr); });
  if (!upright) return std::nullopt;
  im = std::move(*upright);
  const uint32_t w = static_cast<uint32_t>(vips_image_get_width(im.get()));
  const uint32_t h = static_cast<uint32_t>(vips_image_get_height(im.get()));
  const PixelSize t = s.size_for(w, h);
  // An image already at its target size skips the resampler and keeps its pixels unsoftened.
  if (t.width != w || t.height != h) {
    auto small = resample(std::move(im), t.width, t.height);
    if (!small) return std::nullopt;
    im = std::move(*small);
  }
  auto rgba = to_rgba8(std::move(im));
  if (!rgba) return std::nullopt;

  size_t len = 0;
  // This runs the whole chain of operations, so a decoding error not met earlier can surface here
  // as null.
  std::unique_ptr<void, GFree> pixels(vips_image_write_to_memory(rgba->get(), &len));
  // The loop below trusts this length: 320 × 240 must give exactly 307200 bytes.
  if (!pixels || len != static_cast<size_t>(t.width) * t.height * 4) {
    vips_error_clear();
    return std::nullopt;
  }
  // Onto white, in integers: (c × a + 255 × (255 − a)) / 255, truncating.
  const auto* px = static_cast<const uint8_t*>(pixels.get());
  std::vector<uint8_t> rgb(static_cast<size_t>(t.width) * t.height * 3);
  for (size_t i = 0, j = 0; i < len; i += 4, j += 3) {
    const unsigned a = px[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      // With c = 100 and a = 128 this is (12800 + 32385) / 255 = 177. Alpha 0 gives white and 255
      // leaves c as it was.
      rgb[j + c] = static_cast<uint8_t>((px[i + c] * a + 255u * (255u - a)) / 255u);
    }
  }
  // The new image borrows rgb instead of copying it; rgb is declared first and so outlives it.
  Image flat(vips_image_new_from_memory(rgb.data(), rgb.size(), static_cast<int>(t.width),
                                        static_cast<int>(t.height), 3, VIPS_FORMAT_UCHAR));
  if (!flat) {
    vips_error_clear();
    return std::nullopt;
  }
  // Raw bytes carry no colour space, so it is stated here for the JPEG encoder.
  flat->Type = VIPS_INTERPRETATION_sRGB;
  void* buf = nullptr;
  size_t n = 0;
  if (vips_jpegsave_buffer(flat.get(), &buf, &n, "Q", kThumbnailQuality, "strip", TRUE, "interlace",
                           FALSE, nullptr) != 0 ||
      !buf) {
    vips_error_clear();
    return std::nullopt;
  }
  // Owns the encoder's buffer from here on, so it is freed once the string below has copied it.
  std::unique_ptr<void, GFree> jpeg(buf);
  return Thumbnail{std::string(static_cast<const char*>(buf), n), t.width, t.height, w, h};
}

}  // namespace

}  // namespace qm::services

// C linkage keeps the exported name unmangled, and it must stay equal to kThumbnailEncodeSymbol.
// On false, `out` is left untouched.
extern "C" __attribute__((visibility("default"))) bool qm_thumbnail_encode(
    const qm::services::ThumbnailSource* source, qm::services::Thumbnail* out) {
  using namespace qm::services;
  // vips_ready comes last, so libvips is not started for a call that lacks an argument or one of
  // the two rules.
  if (!source || !out || !source->allowed || !source->size_for || !vips_ready()) return false;
  // Bytes win when both are given; the path is read only when they are empty.
  auto opened = source->bytes.empty() ? open_file(source->format, source->path)
                                      : open_buffer(source->format, source->bytes);
  auto t = thumbnail_of(*source, std::move(opened));
  if (!t) return false;
  *out = std::move(*t);
  return true;
}
