#pragma once
// The capture bar's window: where it goes on a monitor, its height, showing it with the active
// context and pinning it. The commands, the menu-bar item and the global shortcuts share these;
// they reach the window only through the Shell interface.
#include <string_view>

#include "runtime/app_handle.h"

namespace qm::app {

inline constexpr int kCaptureWidth = 680;

// Where the capture bar's top-left corner goes on a monitor (physical pixels): centred
// horizontally, 18 % down from the monitor's top.
ScreenPoint bar_position(const ScreenRect& monitor, int window_outer_width);
// The capture window's height for a requested one: 120 to 560.
int clamp_capture_height(double requested);

// Positions, shows and focuses the capture window and sends it "qm://bar-shown"; does nothing
// while quitting or without a capture window.
void show_command_bar(AppHandle& app, std::string_view mode);

// Whether the capture bar stays open when it loses focus; showing the bar unpins it.
void set_capture_pinned(AppState& state, bool pinned);

}  // namespace qm::app
