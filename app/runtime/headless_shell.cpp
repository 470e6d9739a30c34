/*
 * Records shell requests in memory and answers them from preset state instead of driving real
 * windows. Events pass through record_event and window requests through window_call; both look
 * labels up in the same set of window names. One mutex guards the records, the presets and the
 * exit code, so one thread can make requests while another reads, and readers get copies. exit_app
 * stores the code that wait_for_exit blocks for.
 */
#include "runtime/headless_shell.h"

namespace qm::app {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

HeadlessShell::HeadlessShell() : windows_{"main", "capture"} {}

void HeadlessShell::on_event(std::function<void(const Event&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void HeadlessShell::set_dialog_answer(bool accept) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = accept;
}

void HeadlessShell::set_windows(std::set<std::string> labels) {
  std::lock_guard lock(mutex_);
  // windows_ has a transparent comparator and `labels` does not, so they are different types and
  // the names are copied across.
  windows_.clear();
  windows_.insert(labels.begin(), labels.end());
}

std::vector<HeadlessShell::Event> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<HeadlessShell::Call> HeadlessShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<MessageDialog> HeadlessShell::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

int HeadlessShell::wait_for_exit() {
  std::unique_lock lock(mutex_);
  // The predicate covers an exit_app that came before this call as well as spurious wake-ups.
  exit_cv_.wait(lock, [this] { return exit_code_.has_value(); });
  return *exit_code_;
}

ShellStatus HeadlessShell::record_event(std::string_view label, std::string_view event,
                                        std::string_view payload) {
  // Checked before the label, so a bad name fails even when the target window does not exist.
  if (!valid_event_name(event)) {
    return shell_failure(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  Event ev{std::string(label), std::string(event), std::string(payload)};
  std::function<void(const Event&)> listener;
  {
    std::lock_guard lock(mutex_);
    // An unknown window counts as success, but nothing is recorded and the listener is not called.
    // An empty label skips the lookup.
    if (!label.empty() && windows_.find(label) == windows_.end()) return {};
    events_.push_back(ev);
    // Copied under the lock and called after it is released: the mutex is not recursive, so a
    // listener calling events() would otherwise deadlock. A listener replaced in between can still
    // receive this event.
    listener = listener_;
  }
  if (listener) listener(ev);
  return {};
}

ShellStatus HeadlessShell::emit_event(std::string_view event, std::string_view payload_json) {
  return record_event("", event, payload_json);
}

ShellStatus HeadlessShell::emit_event_to(std::string_view label, std::string_view event,
                                         std::string_view payload_json) {
  return record_event(label, event, payload_json);
}

bool HeadlessShell::window_call(const char* what, std::string_view label) {
  std::lock_guard lock(mutex_);
  // Recorded even when the window does not exist; only the returned false tells the caller so.
  calls_.push_back({what, std::string(label)});
  return windows_.find(label) != windows_.end();
}

bool HeadlessShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

bool HeadlessShell::present_window(std::string_view label) {
  return window_call("present", label);
}
bool HeadlessShell::show_window(std::string_view label) {
  return window_call("show", label);
}
bool HeadlessShell::hide_window(std::string_view label) {
  return window_call("hide", label);
}
bool HeadlessShell::focus_window(std::string_view label) {
  return window_call("focus", label);
}

ShellStatus HeadlessShell::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"open_url", std::string(url)});
  return {};
}

ShellStatus HeadlessShell::open_path(std::string_view path) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"open_path", std::string(path)});
  return {};
}

ShellStatus HeadlessShell::reveal_path(std::string_view path) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"reveal_path", std::string(path)});
  return {};
}

bool HeadlessShell::show_message(const MessageDialog& dialog) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(dialog);
  // Answers at once with the preset, so callers do not block as they would on a real dialog.
  return dialog_answer_;
}

void HeadlessShell::exit_app(int code) {
  // Notified under the lock: a waiter that wakes may destroy the shell at once, and must not
  // find this call still touching it.
  std::lock_guard lock(mutex_);
  calls_.push_back({"exit", std::to_string(code)});
  // The first code wins: exit_app(1) followed by exit_app(0) leaves 1, though both calls are
  // recorded.
  if (!exit_code_) exit_code_ = code;
  exit_cv_.notify_all();
}

void HeadlessShell::release_for_relaunch() {
  std::lock_guard lock(mutex_);
  calls_.push_back({"release_for_relaunch", ""});
}

}  // namespace qm::app
