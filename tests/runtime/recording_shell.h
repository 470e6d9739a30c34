/*
 * Tests set the public fields to choose the answers, run the code under test and drain the log
 * with taken(). Requests to move, center, resize, bind or unbind go through note(), while pointer,
 * monitor, outer size and autostart are handed back without a log entry. The mutex guards only log
 * and bound, so the other fields are best set before other threads use the shell.
 */
#pragma once
// A headless shell that also answers the placement, shortcut and launch-at-login questions and
// records what was asked.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/headless_shell.h"

namespace qm::app::testing {

class RecordingShell : public HeadlessShell {
 public:
  std::optional<ScreenPoint> pointer;
  std::optional<ScreenRect> monitor;
  std::optional<ScreenSize> outer{ScreenSize{680, 150}};
  std::set<std::string> refused_accelerators;

  std::mutex m;
  std::vector<std::string> log;  // "move 1 2", "center", "size 680x120", "bind <..>", ...
  std::set<std::string> bound;
  bool autostart = false;

  void note(std::string s) {
    std::lock_guard lock(m);
    log.push_back(std::move(s));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(m);
    auto out = std::move(log);
    // A moved-from vector has an unspecified content; clearing it makes the next round start
    // empty.
    log.clear();
    return out;
  }

  std::optional<ScreenPoint> cursor_position() override { return pointer; }
  std::optional<ScreenRect> monitor_from_point(ScreenPoint) override { return monitor; }
  std::optional<ScreenSize> window_outer_size(std::string_view) override { return outer; }
  bool set_window_position(std::string_view, ScreenPoint p) override {
    note("move " + std::to_string(p.x) + " " + std::to_string(p.y));
    return true;
  }
  bool center_window(std::string_view) override {
    note("center");
    return true;
  }
  bool set_window_size(std::string_view label, int w, int h) override {
    note("size " + std::string(label) + " " + std::to_string(w) + "x" + std::to_string(h));
    return true;
  }
  ShellStatus register_global_shortcut(std::string_view a) override {
    std::string s(a);
    note("bind " + s);
    // A refused accelerator is still logged as an attempt but never enters bound, so unregistering
    // it later fails too.
    if (refused_accelerators.count(s)) return app::shell_failure("taken");
    // Taken only after note() has returned: note() locks the same non-recursive mutex, and holding
    // it across that call would deadlock.
    std::lock_guard lock(m);
    bound.insert(s);
    return {};
  }
  ShellStatus unregister_global_shortcut(std::string_view a) override {
    std::string s(a);
    note("unbind " + s);
    std::lock_guard lock(m);
    if (!bound.erase(s)) return app::shell_failure("not registered");
    return {};
  }
  Result<bool, std::string> autostart_enabled() override { return autostart; }
  ShellStatus set_autostart(bool on) override {
    autostart = on;
    return {};
  }
};

}  // namespace qm::app::testing
