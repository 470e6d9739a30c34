#pragma once
// A Shell without windows: it records every call. Tests read the record; qm-dispatch hands each
// emitted event to its writer as it happens.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/shell.h"

namespace qm::app {

class HeadlessShell : public Shell {
 public:
  struct Event {
    std::string label;  // empty: every window
    std::string name;
    std::string payload;
  };
  struct Call {
    std::string what;  // "present", "show", "hide", "focus", "open_url", "open_path", ...
    std::string arg;
  };

  // The windows that exist; "main" and "capture" by default.
  HeadlessShell();

  // Called with every emitted event, outside the record's lock.
  void on_event(std::function<void(const Event&)> listener);
  // Answer of show_message (true: accept); false by default.
  void set_dialog_answer(bool accept);
  void set_windows(std::set<std::string> labels);

  std::vector<Event> events() const;
  std::vector<Call> calls() const;
  std::vector<MessageDialog> dialogs() const;
  // The code of the first exit_app call.
  std::optional<int> exit_code() const;
  // Blocks until exit_app has been called.
  int wait_for_exit();

  ShellStatus emit_event(std::string_view event, std::string_view payload_json) override;
  ShellStatus emit_event_to(std::string_view label, std::string_view event,
                            std::string_view payload_json) override;
  bool window_exists(std::string_view label) override;
  bool present_window(std::string_view label) override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  ShellStatus open_url(std::string_view url) override;
  ShellStatus open_path(std::string_view path) override;
  ShellStatus reveal_path(std::string_view path) override;
  bool show_message(const MessageDialog& dialog) override;
  void exit_app(int code) override;
  void release_for_relaunch() override;

 private:
  bool window_call(const char* what, std::string_view label);
  ShellStatus record_event(std::string_view label, std::string_view event,
                           std::string_view payload);

  mutable std::mutex mutex_;
  std::condition_variable exit_cv_;
  std::set<std::string, std::less<>> windows_;
  std::vector<Event> events_;
  std::vector<Call> calls_;
  std::vector<MessageDialog> dialogs_;
  std::optional<int> exit_code_;
  bool dialog_answer_ = false;
  std::function<void(const Event&)> listener_;
};

// The shell's rule for event names: not empty; letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace qm::app
