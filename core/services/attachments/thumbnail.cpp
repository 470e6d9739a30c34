/*
 * Makes JPEG thumbnails through a codec module loaded at run time and keeps them in a folder keyed
 * by the digest of the source blob. The make functions sniff the format and pass through encode,
 * which supplies the size rules and answers none on failure. reference_thumbnail serves a kept
 * thumbnail first; otherwise it verifies the blob, makes the thumbnail, writes it and fills in
 * missing sizes. Without the codec, new thumbnails are not made, but kept ones are still served.
 */
#include "services/attachments/thumbnail.h"

#include <dlfcn.h>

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
#include "thumbnail_codec/thumbnail_codec.h"

namespace qm::services {

namespace fs = std::filesystem;
using media::ImageFormat;

namespace {

// The codec module, opened on the first thumbnail and kept for the life of the process (a
// function-local static: the first use is thread-safe, and the entry point never changes).
// NODELETE: libvips keeps worker threads and per-thread state that must outlive the handle.
class CodecModule {
 public:
  // The installed module is tried before the built one. RTLD_NOW resolves its functions at once,
  // so an unresolved one fails the open here rather than a later call. If neither opens, encode_
  // stays null.
  CodecModule() {
    for (const char* path : {QM_THUMBNAIL_CODEC_INSTALLED, QM_THUMBNAIL_CODEC_BUILT}) {
      handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (handle_) break;
    }
    if (handle_)
      encode_ = reinterpret_cast<ThumbnailEncodeFn>(dlsym(handle_, kThumbnailEncodeSymbol));
  }
  ~CodecModule() {
    if (handle_) dlclose(handle_);
  }
  // A copy would close the same handle twice.
  CodecModule(const CodecModule&) = delete;
  CodecModule& operator=(const CodecModule&) = delete;
  ThumbnailEncodeFn encode() const { return encode_; }

 private:
  void* handle_ = nullptr;
  ThumbnailEncodeFn encode_ = nullptr;
};

std::optional<Thumbnail> encode(ThumbnailSource source) {
  // A failed load is kept as well: the paths are not tried again until the process restarts.
  static const CodecModule codec;
  if (!codec.encode()) return std::nullopt;
  // The limit and the scaling rule are handed over as callbacks, so the module needs no copy of
  // them.
  source.allowed = &thumbnail_allowed;
  source.size_for = &thumbnail_size;
  Thumbnail t;
  if (!codec.encode()(&source, &t)) return std::nullopt;
  return t;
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
  // Zero sides are refused. Two sides of at most 32 bits cannot overflow the 64-bit product.
  return width > 0 && height > 0 && width * height <= kMaxThumbnailPixels;
}

// Scales the longer side down to the edge and the other in proportion; smaller images are not
// enlarged. With an edge of 100, 1000 x 3 would give s = 0.1 and sides 100 and 0.3; the latter
// rounds to 0 and is raised to 1, as a side of zero would be no image.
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
  if (!f || bytes.empty()) return std::nullopt;
  return encode({.format = *f, .bytes = bytes});
}

std::optional<Thumbnail> make_thumbnail_from_file(const fs::path& path) {
  std::string head(kHeadBytes, '\0');
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the head makes read report failure, so the count of bytes read decides,
    // not the stream's state.
    head.resize(static_cast<size_t>(in.gcount()));
  }
  auto f = media::sniff_image(head);
  if (!f) return std::nullopt;
  // The source borrows the path's characters, which stay valid because path outlives this call.
  return encode({.format = *f, .bytes = {}, .path = path.c_str()});
}

CoreResult<fs::path> thumbnail_path(const fs::path& folder, std::string_view digest) {
  // Must come first: it proves there are 64 hex digits, so the shard prefix exists and no
  // separator can enter the path.
  QM_TRY(check_digest(digest));
  return folder / std::string(digest.substr(0, 2)) / (std::string(digest) + ".jpg");
}

CoreStatus write_thumbnail(const fs::path& folder, std::string_view digest, std::string_view jpeg) {
  QM_TRY_ASSIGN(fs::path p, thumbnail_path(folder, digest));
  // Identical content is left alone. The write is not flushed to stable storage, since a lost
  // thumbnail can be made again from its blob.
  if (auto cached = read_whole(p); cached && *cached == jpeg) return {};
  return write_file_atomically(p, jpeg, false);
}

CoreStatus store_image_sizes(store::Store& store, std::string_view ref_id, int64_t width,
                             int64_t height, int64_t thumb_w, int64_t thumb_h) {
  // Touches only the size columns: rev and updated_at stay, and no change is recorded.
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY(tx.conn.execute(
        "UPDATE refs SET width = ?2, height = ?3, thumb_w = ?4, thumb_h = ?5 WHERE id = ?1",
        {std::string(ref_id), width, height, thumb_w, thumb_h}));
    return {};
  });
}

// An empty string with an ok status means that there is no thumbnail to show; errors come only
// from the row lookup, the thumbnail write or the size update.
CoreResult<std::string> reference_thumbnail(store::Store& store, std::string_view ref_id) {
  Reference r;
  {
    // The lock ends with this block, so it is not held while files are read and decoded, or when
    // store_image_sizes starts its own write.
    store::ReadLock lock(store);
    QM_TRY_ASSIGN(r, get_reference(lock.conn(), ref_id));
  }
  if (r.kind != store::RefKind::Attachment || !r.mime || !is_thumbnail_image(*r.mime)) {
    return std::string();
  }
  if (auto p = thumbnail_path(store.thumbnails_dir, r.locator); p.ok()) {
    if (auto cached = read_whole(*p)) return std::move(*cached);
  }
  // Checked before decoding, so a damaged blob gives no thumbnail under its digest.
  if (!verify_blob_file(store.attachments_dir, r.locator).ok()) return std::string();
  auto source = blob_path(store.attachments_dir, r.locator);
  if (!source.ok()) return std::string();
  std::optional<Thumbnail> t = make_thumbnail_from_file(*source);
  if (!t) return std::string();
  QM_TRY(write_thumbnail(store.thumbnails_dir, r.locator, t->jpeg));
  // Sizes already in the row are kept.
  if (!r.width) {
    QM_TRY(store_image_sizes(store, r.id, t->width, t->height, t->thumb_w, t->thumb_h));
  }
  return std::move(t->jpeg);
}

}  // namespace qm::services
