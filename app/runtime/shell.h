#pragma once
// What the command layer asks of the desktop shell. The GTK shell implements it; HeadlessShell
// (headless_shell.h) records the calls for tests and qm-dispatch. Nothing here includes GTK.
//
// Every method may be called from any thread (command tasks run on worker threads); an
// implementation marshals to its main loop as it needs. Window operations on a label that has
// no window are ignored and answer false. Failures carry the shell's own text, without a prefix.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/shell_status.h"

namespace qm::app {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};
struct ScreenSize {
  int width = 0;
  int height = 0;
};
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A blocking message dialog.
struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  Kind kind = Kind::Info;
  std::string title;
  std::string text;
  // Labels of the two buttons of a question; both empty means the dialog's single default
  // button.
  std::string accept_label;
  std::string cancel_label;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Delivers the event to every window that listens for it (and the shell's own listeners).
  // `payload_json` is JSON text. Fails with the shell's text when the name is not a valid event
  // name or a delivery failed.
  virtual ShellStatus emit_event(std::string_view event, std::string_view payload_json) = 0;
  // The same, to the window with this label only.
  virtual ShellStatus emit_event_to(std::string_view label, std::string_view event,
                                    std::string_view payload_json) = 0;

  virtual bool window_exists(std::string_view label) = 0;
  // Un-minimises, shows and focuses the window.
  virtual bool present_window(std::string_view label) = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;

  // The system's handler for a link (http, https, mailto, tel ...) or a file; revealing shows
  // a file in the file manager.
  virtual ShellStatus open_url(std::string_view url) = 0;
  virtual ShellStatus open_path(std::string_view path) = 0;
  virtual ShellStatus reveal_path(std::string_view path) = 0;

  // Shows the dialog and blocks the calling thread until the user dismisses it. Answers true
  // when the accept button (or the single default button) was chosen. Must not be called on
  // the shell's main thread.
  virtual bool show_message(const MessageDialog& dialog) = 0;

  // Asks the event loop to end the program with this exit code. Returns at once.
  virtual void exit_app(int code) = 0;

  // Before the program starts itself again: release the global shortcuts and the
  // single-instance facility so that the new process does not hand itself to this one.
  virtual void release_for_relaunch() {}

  // --- Placement of the capture bar (physical pixels). Each answers none (or false) when the
  // windowing system cannot tell or the window does not exist; the defaults know nothing.
  virtual std::optional<ScreenPoint> cursor_position() { return std::nullopt; }
  virtual std::optional<ScreenRect> monitor_from_point(ScreenPoint) { return std::nullopt; }
  virtual std::optional<ScreenSize> window_outer_size(std::string_view) { return std::nullopt; }
  virtual bool set_window_position(std::string_view, ScreenPoint) { return false; }
  virtual bool center_window(std::string_view) { return false; }
  // Sets the window's size in logical pixels.
  virtual bool set_window_size(std::string_view, int, int) { return false; }

  // --- Global shortcuts, by the accelerator text of a parsed combination (shortcut.h).
  virtual ShellStatus register_global_shortcut(std::string_view accelerator) {
    (void)accelerator;
    return shell_failure("global shortcuts are not available here");
  }
  virtual ShellStatus unregister_global_shortcut(std::string_view accelerator) {
    (void)accelerator;
    return shell_failure("global shortcuts are not available here");
  }

  // --- Launch at login (with --hidden).
  virtual Result<bool, std::string> autostart_enabled() {
    return make_err(std::string("launch at login is not available here"));
  }
  virtual ShellStatus set_autostart(bool enabled) {
    (void)enabled;
    return shell_failure("launch at login is not available here");
  }
};

}  // namespace qm::app
