#pragma once
// The menu-bar item's icon, drawn at start-up: a ring with a gap towards the upper right and a
// dot in its centre, 64 x 64 RGBA (rows from the top), black, anti-aliased by 4 x 4 supersampling.
#include <array>
#include <cstdint>

namespace qm::shell {

inline constexpr int kTrayIconSize = 64;
std::array<uint8_t, 64 * 64 * 4> draw_tray_icon();

}  // namespace qm::shell
