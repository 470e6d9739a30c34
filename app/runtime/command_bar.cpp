/*
 * Places, shows and focuses the capture window, then tells its page which mode and context to
 * present. The pin flag is shared through the application state under its own lock, and each
 * showing starts with it cleared.
 */
#include "runtime/command_bar.h"

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "services/contexts/context_title.h"

namespace qm::app {

ScreenPoint bar_position(const ScreenRect& monitor, int window_outer_width) {
  // The subtraction is signed, so a window wider than the monitor gets a negative offset and stays
  // centred. A 680 pixel window on a 1920 by 1080 monitor at the origin goes to (620, 194).
  int32_t offset =
      (static_cast<int32_t>(monitor.width) - static_cast<int32_t>(window_outer_width)) / 2;
  double down = static_cast<double>(monitor.height) * 0.18;
  return {monitor.x + offset, monitor.y + static_cast<int32_t>(down)};
}

int clamp_capture_height(double requested) {
  if (!(requested >= 120)) return 120;  // also NaN
  if (requested > 560) return 560;
  return static_cast<int>(requested);
}

void show_command_bar(AppHandle& app, std::string_view mode) {
  Shell& shell = app.shell();
  if (!shell.window_exists("capture")) return;
  auto state = app.app_state();
  if (state && state->quitting.load()) return;
  std::optional<std::string> id, title;
  if (state) {
    set_capture_pinned(*state, false);
    id = active_context_id(*state);
    // A context that is gone or cannot be read is not offered to the bar.
    if (id && state->store) {
      if (auto t = services::live_context_title(*state->store, *id); t.ok()) title = t.value();
    }
    // The id goes out only together with a title, so the page never gets a context it cannot name.
    if (!title) id.reset();
  }
  bool placed = false;
  if (auto pointer = shell.cursor_position()) {
    if (auto monitor = shell.monitor_from_point(*pointer)) {
      if (auto size = shell.window_outer_size("capture")) {
        shell.set_window_position("capture", bar_position(*monitor, size->width));
        placed = true;
      }
    }
  }
  // Centring covers an unknown pointer position, monitor or window size.
  if (!placed) shell.center_window("capture");
  shell.show_window("capture");
  shell.focus_window("capture");
  json::Writer w;
  w.begin_object()
      .field("mode", std::string(mode))
      .field_opt("active_context_id", id)
      .field_opt("active_context_title", title)
      .end_object();
  (void)shell.emit_event_to("capture", "qm://bar-shown", w.str());
}

void set_capture_pinned(AppState& state, bool pinned) {
  std::lock_guard lock(state.pinned_mutex);
  state.pinned = pinned;
}

}  // namespace qm::app
