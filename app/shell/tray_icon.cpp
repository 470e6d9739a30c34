/*
 * Sets each pixel's alpha by how many of its sample points fall in the ring or the dot; the colour
 * bytes stay zero.
 */
#include "tray_icon.h"

#include <cmath>

namespace qm::shell {

std::array<uint8_t, 64 * 64 * 4> draw_tray_icon() {
  std::array<uint8_t, 64 * 64 * 4> px{};
  const float ring = 23.04f, half_width = 3.52f, dot = 7.04f, gap = 0.34f;
  const float quarter_pi = 0.7853982f, pi = 3.1415927f, two_pi = 6.2831855f;
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      int covered = 0;
      for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 4; ++l) {
          float x = static_cast<float>(j) + (static_cast<float>(l) + 0.5f) * 0.25f - 32.0f;
          float y = static_cast<float>(i) + (static_cast<float>(k) + 0.5f) * 0.25f - 32.0f;
          float r = std::hypot(x, y);
          float a = std::atan2(y, x);
          if (std::fabs(r - ring) <= half_width) {
            // Rows grow downwards, so the upper right is a = -pi/4. The shift puts that direction
            // at pi, mid-range, where the gap does not straddle the wrap.
            float c = std::fmod(a + quarter_pi + pi, two_pi);
            if (c < 0) c += two_pi;
            if (!(std::fabs(c - pi) <= gap)) ++covered;
          } else if (r <= dot) {
            ++covered;
          }
        }
      }
      // Integer division rounds down: 8 of 16 samples give 127.
      px[static_cast<size_t>(i * 256 + j * 4 + 3)] = static_cast<uint8_t>(covered * 255 / 16);
    }
  }
  return px;
}

}  // namespace qm::shell
