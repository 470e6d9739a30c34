#include "services/attachments/thumbnail.h"

#include <vips/vips.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "services/attachments/blob_store.h"
#include "services/attachments/ref_record.h"
#include "services/attachments/sniff.h"
#include "store/tx.h"

namespace qm::services {

namespace fs = std::filesystem;
using media::ImageFormat;

namespace {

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
  VipsImage* out = nullptr;
  const int rc = op(&out);
  return took(rc, out);
}

// Opens the decoder that the leading bytes name; nothing is decoded yet.
std::optional<Image> open_buffer(ImageFormat f, std::string_view bytes) {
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
      rc = vips_magickload_buffer(data, n, &out, nullptr);
      break;
  }
  return took(rc, out);
}

std::optional<Image> open_file(ImageFormat f, const fs::path& p) {
  VipsImage* out = nullptr;
  const char* name = p.c_str();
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
  Image cur = std::move(in);
  if (alpha) {
    auto pre = run([&](VipsImage** o) { return vips_premultiply(cur.get(), o, nullptr); });
    if (!pre) return std::nullopt;
    cur = std::move(*pre);
  }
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
  auto u8 = run([&](VipsImage** o) { return vips_cast_uchar(srgb->get(), o, nullptr); });
  if (!u8) return std::nullopt;
  const int bands = vips_image_get_bands(u8->get());
  if (bands == 4) return u8;
  if (bands != 3) return std::nullopt;
  return run([&](VipsImage** o) { return vips_bandjoin_const1(u8->get(), o, 255.0, nullptr); });
}

std::optional<Thumbnail> thumbnail_of(std::optional<Image> opened) {
  if (!opened) return std::nullopt;
  Image im = std::move(*opened);
  // The header alone gives the size, before any pixel is decoded.
  const int w0 = vips_image_get_width(im.get());
  const int h0 = vips_image_get_height(im.get());
  if (w0 <= 0 || h0 <= 0 ||
      !thumbnail_allowed(static_cast<uint64_t>(w0), static_cast<uint64_t>(h0))) {
    return std::nullopt;
  }
  auto upright = run([&](VipsImage** o) { return vips_autorot(im.get(), o, nullptr); });
  if (!upright) return std::nullopt;
  im = std::move(*upright);
  const uint32_t w = static_cast<uint32_t>(vips_image_get_width(im.get()));
  const uint32_t h = static_cast<uint32_t>(vips_image_get_height(im.get()));
  const PixelSize t = thumbnail_size(w, h);
  if (t.width != w || t.height != h) {
    auto small = resample(std::move(im), t.width, t.height);
    if (!small) return std::nullopt;
    im = std::move(*small);
  }
  auto rgba = to_rgba8(std::move(im));
  if (!rgba) return std::nullopt;

  size_t len = 0;
  std::unique_ptr<void, GFree> pixels(vips_image_write_to_memory(rgba->get(), &len));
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
      rgb[j + c] = static_cast<uint8_t>((px[i + c] * a + 255u * (255u - a)) / 255u);
    }
  }
  Image flat(vips_image_new_from_memory(rgb.data(), rgb.size(), static_cast<int>(t.width),
                                        static_cast<int>(t.height), 3, VIPS_FORMAT_UCHAR));
  if (!flat) {
    vips_error_clear();
    return std::nullopt;
  }
  flat->Type = VIPS_INTERPRETATION_sRGB;
  void* buf = nullptr;
  size_t n = 0;
  if (vips_jpegsave_buffer(flat.get(), &buf, &n, "Q", kThumbnailQuality, "strip", TRUE, "interlace",
                           FALSE, nullptr) != 0 ||
      !buf) {
    vips_error_clear();
    return std::nullopt;
  }
  std::unique_ptr<void, GFree> jpeg(buf);
  return Thumbnail{std::string(static_cast<const char*>(buf), n), t.width, t.height, w, h};
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace

bool is_thumbnail_image(std::string_view mime) {
  return mime == "image/png" || mime == "image/gif" || mime == "image/bmp" ||
         mime == "image/jpeg" || mime == "image/webp";
}

bool thumbnail_allowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width * height <= kMaxThumbnailPixels;
}

PixelSize thumbnail_size(uint32_t width, uint32_t height) {
  if (width <= kThumbnailEdge && height <= kThumbnailEdge) return {width, height};
  const double s =
      static_cast<double>(kThumbnailEdge) / static_cast<double>(std::max(width, height));
  auto side = [s](uint32_t v) {
    const double r = std::round(static_cast<double>(v) * s);  // halves away from zero
    return std::max<uint32_t>(1, static_cast<uint32_t>(r));
  };
  return {side(width), side(height)};
}

std::optional<Thumbnail> make_thumbnail(std::string_view bytes) {
  auto f = media::sniff_image(bytes);
  if (!f || !vips_ready()) return std::nullopt;
  return thumbnail_of(open_buffer(*f, bytes));
}

std::optional<Thumbnail> make_thumbnail_from_file(const fs::path& path) {
  std::string head(kHeadBytes, '\0');
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
  }
  auto f = media::sniff_image(head);
  if (!f || !vips_ready()) return std::nullopt;
  return thumbnail_of(open_file(*f, path));
}

CoreResult<fs::path> thumbnail_path(const fs::path& folder, std::string_view digest) {
  QM_TRY(check_digest(digest));
  return folder / std::string(digest.substr(0, 2)) / (std::string(digest) + ".jpg");
}

CoreStatus write_thumbnail(const fs::path& folder, std::string_view digest, std::string_view jpeg) {
  QM_TRY_ASSIGN(fs::path p, thumbnail_path(folder, digest));
  if (auto cached = read_whole(p); cached && *cached == jpeg) return {};
  return write_file_atomically(p, jpeg, false);
}

CoreStatus store_image_sizes(store::Store& store, std::string_view ref_id, int64_t width,
                             int64_t height, int64_t thumb_w, int64_t thumb_h) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY(tx.conn.execute(
        "UPDATE refs SET width = ?2, height = ?3, thumb_w = ?4, thumb_h = ?5 WHERE id = ?1",
        {std::string(ref_id), width, height, thumb_w, thumb_h}));
    return {};
  });
}

CoreResult<std::string> reference_thumbnail(store::Store& store, std::string_view ref_id) {
  Reference r;
  {
    store::ReadLock lock(store);
    QM_TRY_ASSIGN(r, get_reference(lock.conn(), ref_id));
  }
  if (r.kind != store::RefKind::Attachment || !r.mime || !is_thumbnail_image(*r.mime)) {
    return std::string();
  }
  if (auto p = thumbnail_path(store.thumbnails_dir, r.locator); p.ok()) {
    if (auto cached = read_whole(*p)) return std::move(*cached);
  }
  if (!verify_blob_file(store.attachments_dir, r.locator).ok()) return std::string();
  auto source = blob_path(store.attachments_dir, r.locator);
  if (!source.ok()) return std::string();
  std::optional<Thumbnail> t = make_thumbnail_from_file(*source);
  if (!t) return std::string();
  QM_TRY(write_thumbnail(store.thumbnails_dir, r.locator, t->jpeg));
  if (!r.width) {
    QM_TRY(store_image_sizes(store, r.id, t->width, t->height, t->thumb_w, t->thumb_h));
  }
  return std::move(t->jpeg);
}

}  // namespace qm::services
