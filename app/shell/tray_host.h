// Whether the desktop shows tray items (a StatusNotifier host on the session bus), and the one
// notice a desktop without one gets when the main window closes.
#pragma once

#include <functional>

typedef struct _GApplication GApplication;

namespace qm::shell {

inline constexpr const char* kKeepsRunningTitle = "Quillmere is still running";
inline constexpr const char* kKeepsRunningText =
    "Quillmere keeps running so the capture shortcut works; to quit it, right-click Quillmere "
    "in your applications and choose Quit Quillmere.";

// Asks the session bus; the answer comes on the main loop (false when nothing answers).
void ask_status_notifier_host(std::function<void(bool)> answer);

// Sends the notice as a desktop notification with a Quit button (the application's "quit").
void send_keeps_running_notice(GApplication* app);

}  // namespace qm::shell
