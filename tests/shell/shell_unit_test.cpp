// The shell's fixed parts: configuration, policy, permissions, the embedded files, the icon.
#include <gtest/gtest.h>

#include "app_config.h"
#include "assets.h"
#include "bridge_script.h"
#include "tray_icon.h"

namespace qm::shell {
namespace {

TEST(AppConfig, WindowsAsConfigured) {
  AppConfig c = generated_config();
  ASSERT_EQ(c.windows.size(), 2u);
  const auto& m = c.windows[0];
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.title, "Quillmere");
  EXPECT_EQ(m.page, "/index.html");
  EXPECT_EQ(std::pair(m.width, m.height), std::pair(1200, 800));
  // min_size is optional; comparing it with a pair also fails when it is empty.
  EXPECT_EQ(m.min_size, (std::pair{860, 560}));
  // Both windows are configured as not visible, so something has to show them later, such as
  // app_show_main for this one.
  EXPECT_TRUE(m.resizable && m.decorations && !m.always_on_top && !m.skip_taskbar && !m.visible);
  const auto& b = c.windows[1];
  EXPECT_EQ(b.label, "capture");
  EXPECT_EQ(b.title, "Command bar");
  EXPECT_EQ(b.page, "/capture.html");
  EXPECT_EQ(std::pair(b.width, b.height), std::pair(680, 150));
  EXPECT_FALSE(b.min_size.has_value());
  EXPECT_TRUE(!b.resizable && !b.decorations && b.always_on_top && b.all_workspaces &&
              b.skip_taskbar && b.center && !b.visible);
}

TEST(AppConfig, PolicyClosesBaseFormsAndObjects) {
  // The whole text is compared, so a change to the policy has to be made here too. base-uri and
  // form-action do not fall back to default-src and restrict nothing unless they are named.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; media-src 'self' blob: data:; font-src 'self' data:; "
            "connect-src 'self' ipc:; base-uri 'self'; form-action 'none'; object-src 'none'");
}

TEST(AppConfig, PermissionsAreOnlyWhatThePagesUse) {
  AppConfig c = generated_config();
  // The last five operations are closed to both windows. Each one is also asked for the label
  // "other", which is not configured and must be allowed nothing.
  struct Case {
    const char* op;
    bool main;
    bool capture;
  } cases[] = {
      {"event.listen", true, true},
      {"event.unlisten", true, true},
      {"event.emit", true, true},
      {"window.start_dragging", true, true},
      {"clipboard.read_image", true, true},
      {"webview.set_zoom", true, false},
      {"dialog.open", true, false},
      {"window.minimize", true, false},
      {"window.toggle_maximize", true, false},
      {"window.close", true, false},
      {"window.is_maximized", true, false},
      {"window.set_title", false, false},
      {"menu.new", false, false},
      {"tray.new", false, false},
      {"global_shortcut.register", false, false},
      {"window.set_always_on_top", false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.allows("main", k.op), k.main) << k.op;
    EXPECT_EQ(c.allows("capture", k.op), k.capture) << k.op;
    EXPECT_FALSE(c.allows("other", k.op)) << k.op;
  }
}

TEST(AppConfig, BuiltOnItsOwnThread) {
  auto c = build_config_on_large_stack();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->identifier, "app.quillmere.Quillmere");
}

TEST(EmbeddedAssets, BothPagesDecodeAndNothingElseIsFound) {
  for (const char* page : {"/index.html", "/capture.html"}) {
    const EmbeddedAsset* a = find_asset(page);
    ASSERT_NE(a, nullptr) << page;
    // The embedded bytes are brotli-compressed, so they must be decoded before the text can be
    // searched.
    auto text = brotli_decode({a->begin, a->end});
    ASSERT_TRUE(text.has_value()) << page;
    EXPECT_NE(text->find("<html"), std::string::npos) << page;
  }
  // Paths must match exactly: "/" has no default page, the leading slash is required, and
  // "/../index.html" is not reduced to the existing "/index.html".
  for (const char* miss : {"/", "", "/missing.html", "index.html", "/assets/", "/../index.html"}) {
    EXPECT_EQ(find_asset(miss), nullptr) << miss;
  }
  for (const auto& a : embedded_assets()) {
    EXPECT_TRUE(brotli_decode({a.begin, a.end}).has_value()) << a.path;
  }
}

TEST(EmbeddedAssets, BrokenStreamsAreRefused) {
  const EmbeddedAsset* a = find_asset("/index.html");
  ASSERT_NE(a, nullptr);
  std::span<const unsigned char> whole(a->begin, a->end);
  // A stream cut in half must give no value at all, not the part that could be decoded.
  EXPECT_FALSE(brotli_decode(whole.first(whole.size() / 2)).has_value());
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00};
  EXPECT_FALSE(brotli_decode(junk).has_value());
}

TEST(EmbeddedAssets, MediaTypes) {
  // The type follows the file extension; a path without one gets application/octet-stream.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},       {"/assets/a-1x.js", "text/javascript"},
               {"/assets/a.css", "text/css"},      {"/assets/inter-latin.woff2", "font/woff2"},
               {"/assets/hand.woff", "font/woff"}, {"/assets/blob", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type);
}

TEST(BridgeScript, LabelIsWrittenAsAJsonString) {
  // An unescaped quote would end the script's string early, so ma"in has to be written as ma\"in.
  // The second check makes sure that no placeholder is left over.
  std::string s = bridge_script("ma\"in");
  EXPECT_NE(s.find("label: \"ma\\\"in\""), std::string::npos);
  EXPECT_EQ(s.find("__QM_LABEL__"), std::string::npos);
}

TEST(TrayIcon, RingGapAndDot) {
  auto px = draw_tray_icon();
  // A row is 64 pixels of 4 bytes, 256 in all, and alpha is a pixel's last byte. For (32, 32) the
  // index is 32 * 256 + 32 * 4 + 3 = 8323.
  auto alpha = [&](int x, int y) { return px[static_cast<size_t>(y * 256 + x * 4 + 3)]; };
  EXPECT_EQ(alpha(32, 32), 255);  // the dot
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(63, 63), 0);
  EXPECT_EQ(alpha(63, 0), 0);
  // Radius 23 on the diagonals: the gap towards the upper right, ink towards the lower left.
  EXPECT_EQ(alpha(32 + 16, 32 - 16), 0);
  // An offset of 16 both ways lies 16 * 1.414 = 22.6 from the centre, close to the radius of 23.
  EXPECT_EQ(alpha(32 - 16, 32 + 16), 255);
  EXPECT_EQ(alpha(32, 32 + 23), 255);  // straight down, on the ring
  EXPECT_EQ(alpha(32, 32 - 23), 255);  // straight up, outside the gap
  bool partial = false;
  for (size_t i = 3; i < px.size(); i += 4) {
    // The three colour bytes stay 0 throughout, so the shape is carried by alpha alone.
    EXPECT_EQ(px[i - 3] | px[i - 2] | px[i - 1], 0);
    if (px[i] != 0 && px[i] != 255) {
      partial = true;
      // With n of 16 parts covered, alpha is 255 * n / 16 rounded down: n = 1 gives 15 and n = 8
      // gives 127, each one below a multiple of 16.
      EXPECT_EQ((px[i] + 1) % 16, 0) << "steps of 255/16, rounded down";
    }
  }
  // Without a partly covered pixel the step check above would have tested nothing.
  EXPECT_TRUE(partial);
}

}  // namespace
}  // namespace qm::shell
