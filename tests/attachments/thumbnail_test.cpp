// Thumbnails: the size rule and its rounding, the pixel limit read from the header, EXIF
// orientation, transparency onto white, the cache and the sizes stored on a reference.
#include "services/attachments/thumbnail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "inbox/inbox_fixture.h"
#include "services/attachments/blob_store.h"
#include "services/attachments/ref_attach.h"
#include "test_images.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using services::make_thumbnail;
using services::PixelSize;

// Tests thumbnails in three layers: the size and limit rules on plain numbers, make_thumbnail on
// images encoded in memory, and the ref_thumbnail command on a vault. The JPEG that comes back is
// decoded again, so the picture itself is checked besides the reported sizes. Attaching an image
// writes a cache file, found through its locator, and stores the sizes on the reference. The
// command tests take away the cache, the sizes or the stored image in turn to see what is rebuilt
// and what is left alone.
TEST(ThumbnailRules, SizesAndRounding) {
  // The longer side is brought down to 640 and the other follows: 4000 × 3000 scales by 0.16 to
  // 640 × 480. A side never drops below 1: for 1281 × 1 the height works out at about 0.4996,
  // would round to 0 and is raised to 1.
  struct Case {
    uint32_t w, h;
    PixelSize thumb;
  } cases[] = {
      {4000, 3000, {640, 480}}, {3000, 4000, {480, 640}}, {641, 100, {640, 100}},
      {10000, 10, {640, 1}},    {640, 640, {640, 640}},   {20, 30, {20, 30}},
      {1281, 1, {640, 1}},      {1280, 3, {640, 2}},  // 1.5 rounds away from zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(services::thumbnail_size(c.w, c.h), c.thumb) << c.w << "x" << c.h;
  }
}

TEST(ThumbnailRules, PixelLimitAndTypes) {
  // 12000 × 10000 is 120,000,000 pixels, which still passes; one more row of 12000 does not. An
  // image with an empty side is refused too.
  EXPECT_TRUE(services::thumbnail_allowed(12000, 10000));
  EXPECT_FALSE(services::thumbnail_allowed(12000, 10001));
  EXPECT_FALSE(services::thumbnail_allowed(0, 10));
  for (const char* t : {"image/png", "image/gif", "image/bmp", "image/jpeg", "image/webp"}) {
    EXPECT_TRUE(services::is_thumbnail_image(t)) << t;
  }
  // Types are compared exactly, so capitals or a trailing space are enough to miss.
  for (const char* t : {"image/svg+xml", "image/tiff", "IMAGE/PNG", "image/png "}) {
    EXPECT_FALSE(services::is_thumbnail_image(t)) << t;
  }
}

TEST(MakeThumbnail, EveryFormatIsDecodedAndShrunk) {
  for (const char* format : {"png", "jpg", "webp", "gif"}) {
    auto t = make_thumbnail(solid_image(800, 400, {10, 200, 30}, format));
    ASSERT_TRUE(t.has_value()) << format;
    EXPECT_EQ(t->width, 800u);
    EXPECT_EQ(t->height, 400u);
    EXPECT_EQ(t->thumb_w, 640u);
    EXPECT_EQ(t->thumb_h, 320u);
    Decoded d = decode_jpeg(t->jpeg);
    EXPECT_EQ(d.width, 640) << format;
    EXPECT_EQ(d.height, 320) << format;
    // Stops here if the pixel could not be read, since the next line indexes into it. The
    // tolerance of 6 there leaves room for lossy encoding.
    ASSERT_EQ(d.first_pixel.size(), 3u);
    EXPECT_NEAR(d.first_pixel[1], 200, 6) << format;
  }
}

TEST(MakeThumbnail, ExifOrientationSixComesOutUpright) {
  auto t = make_thumbnail(solid_image(800, 600, {90, 90, 90}, "jpg", 6));
  ASSERT_TRUE(t.has_value());
  // Orientation 6 means a quarter turn, so the stored 800 × 600 is reported as 600 × 800. The
  // thumbnail is sized from the turned image: 800 scales by 0.8 to 640, and 600 to 480.
  EXPECT_EQ(t->width, 600u);
  EXPECT_EQ(t->height, 800u);
  EXPECT_EQ(t->thumb_w, 480u);
  EXPECT_EQ(t->thumb_h, 640u);
  Decoded d = decode_jpeg(t->jpeg);
  EXPECT_EQ(d.width, 480);
  EXPECT_EQ(d.height, 640);
}

TEST(MakeThumbnail, TransparencyIsLaidOntoWhite) {
  struct Case {
    // The fourth value is alpha: at 0 only the white shows, whatever the colour, and at 255 the
    // colour is kept.
    std::vector<double> rgba;
    double expected;  // every channel
  } cases[] = {
      {{0, 0, 0, 128}, 127},  // (0 × 128 + 255 × 127) / 255
      {{0, 0, 0, 0}, 255},
      {{40, 40, 40, 255}, 40},
  };
  for (const Case& c : cases) {
    auto t = make_thumbnail(solid_image(16, 16, c.rgba, "png"));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->thumb_w, 16u);  // small images are never enlarged
    Decoded d = decode_jpeg(t->jpeg);
    ASSERT_EQ(d.first_pixel.size(), 3u);
    for (double v : d.first_pixel) EXPECT_NEAR(v, c.expected, 1.0) << c.rgba[3];
  }
}

TEST(MakeThumbnail, WhatIsNotAThumbnailableImageGivesNothing) {
  std::string damaged = solid_image(32, 32, {1, 2, 3}, "png");
  // Half the file still begins with the PNG signature, so the type alone cannot rule it out;
  // decoding has to fail.
  damaged.resize(damaged.size() / 2);
  const std::string cases[] = {
      "",
      "plain text, no image",
      png_header_only(12000, 10001),  // more than the pixel limit: refused from the header
      png_header_only(0, 10),
      damaged,
      solid_image(8, 8, {1, 2, 3}, "tif"),
  };
  for (const std::string& bytes : cases) EXPECT_FALSE(make_thumbnail(bytes).has_value());
}

class ThumbnailCommandTest : public InboxTest {};

TEST_F(ThumbnailCommandTest, MadeAtAttachingThenServedFromTheCache) {
  const std::string ctx = new_context();
  const std::string photo = solid_image(1000, 500, {200, 10, 10}, "png");
  auto ref = services::add_references(store(), ctx, "photo.JPG", photo, "");
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  EXPECT_EQ(ref->mime, "image/png");  // the content wins over the name
  EXPECT_EQ(ref->width, 1000);
  EXPECT_EQ(ref->thumb_h, 320);
  // Looked up before the command has been called, so the file must come from attaching.
  const fs::path cache = services::thumbnail_path(store().thumbnails_dir, ref->locator).value();
  ASSERT_TRUE(fs::exists(cache));

  app::Reply r = call("ref_thumbnail", "{\"id\":\"" + ref->id + "\"}");
  ASSERT_EQ(r.kind, app::ReplyKind::Bytes);
  EXPECT_EQ(r.body, read_file(cache));
}

TEST_F(ThumbnailCommandTest, FirstAskStoresTheSizesOnceWithoutARevision) {
  const std::string ctx = new_context();
  auto ref =
      services::add_references(store(), ctx, "p.png", solid_image(700, 70, {1, 1, 1}, "png"), "");
  ASSERT_TRUE(ref.ok());
  // As an image attached before sizes were kept: no sizes, no cache file.
  ASSERT_TRUE(store::write_tx(store(), [&](store::Tx& tx) -> CoreStatus {
                // QM_TRY passes a failed update out to write_tx, so the test stops before it
                // relies on the cleared columns.
                QM_TRY(
                    tx.conn.execute("UPDATE refs SET width = NULL, height = NULL, "
                                    "thumb_w = NULL, thumb_h = NULL WHERE id = ?1",
                                    {ref->id}));
                return {};
              }).ok());
  const fs::path cache = services::thumbnail_path(store().thumbnails_dir, ref->locator).value();
  fs::remove(cache);
  // Taken after the preparing write, so that only the thumbnail command could still move it.
  const int64_t changes = change_count();
  const std::string body = "{\"id\":\"" + ref->id + "\"}";
  app::Reply first = call("ref_thumbnail", body);
  ASSERT_EQ(first.kind, app::ReplyKind::Bytes);
  EXPECT_FALSE(first.body.empty());
  // Packs two columns into one number to check both with one query: width 700, and height 70 × 640
  // / 700 = 64.
  EXPECT_EQ(scalar("SELECT width * 10000 + thumb_h FROM refs WHERE id = ?1", {ref->id}),
            700 * 10000 + 64);
  // Filling in the sizes is not an edit of the reference, so its revision number stays at 1 and no
  // change is counted.
  EXPECT_EQ(scalar("SELECT rev FROM refs WHERE id = ?1", {ref->id}), 1);
  EXPECT_EQ(change_count(), changes);
  EXPECT_TRUE(fs::exists(cache));

  // A lost cache file is made again; the sizes, already known, are not stored again.
  ASSERT_TRUE(store::write_tx(store(), [&](store::Tx& tx) -> CoreStatus {
                // A deliberately wrong width serves as a marker: storing the sizes again would
                // turn it back into 640.
                QM_TRY(tx.conn.execute("UPDATE refs SET thumb_w = 1 WHERE id = ?1", {ref->id}));
                return {};
              }).ok());
  fs::remove(cache);
  EXPECT_EQ(call("ref_thumbnail", body).body, first.body);
  EXPECT_EQ(scalar("SELECT thumb_w FROM refs WHERE id = ?1", {ref->id}), 1);
}

TEST_F(ThumbnailCommandTest, EmptyBodyWhenThereIsNoThumbnail) {
  const std::string ctx = new_context();
  auto text = services::add_references(store(), ctx, "notes.md", "# notes", "");
  auto tiff =
      services::add_references(store(), ctx, "scan.tiff", solid_image(8, 8, {1, 2, 3}, "tif"), "");
  auto png =
      services::add_references(store(), ctx, "a.png", solid_image(8, 8, {1, 2, 3}, "png"), "");
  ASSERT_TRUE(text.ok() && tiff.ok() && png.ok());
  EXPECT_EQ(tiff->mime, "application/octet-stream");  // .tiff is not in the table of names
  EXPECT_FALSE(tiff->width.has_value());
  // The stored image damaged and its cache gone: no thumbnail, no error.
  fs::remove(services::thumbnail_path(store().thumbnails_dir, png->locator).value());
  // Both have to go: an intact cache file or an intact image could still supply the thumbnail.
  write_file(services::blob_path(store().attachments_dir, png->locator).value(), "broken");
  // A file that is no image, an image of a type without thumbnails and a damaged image all give an
  // empty reply of bytes. Only an unknown reference, below, is an error.
  for (const std::string& id : {text->id, tiff->id, png->id}) {
    app::Reply r = call("ref_thumbnail", "{\"id\":\"" + id + "\"}");
    EXPECT_EQ(r.kind, app::ReplyKind::Bytes);
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_EQ(error_of("ref_thumbnail", R"({"id":"nope"})"), "not_found: not found: reference nope");
}

}  // namespace
}  // namespace qm::test
